// Random-weight whisper.cpp models for tests and benchmarks. Their text is garbage but deterministic for a
// given seed and input, and the real library loads and runs them like any published model.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace voice::testing {

struct TestModelShape {
  int n_state = 64;  // width of both encoder and decoder
  int n_head = 2;
  int n_audio_layer = 1;
  int n_text_layer = 1;
  std::uint32_t seed = 1;
};

// About 8 MB; a pass over a few seconds takes tens of milliseconds.
inline constexpr TestModelShape kMicroModel{};
// The layout of the published tiny.en model (about 78 MB), for timings that resemble real use.
inline constexpr TestModelShape kTinyShapedModel{384, 6, 4, 4, 1};

core::Result<void> write_test_model(const std::filesystem::path& path, const TestModelShape& shape);

}  // namespace voice::testing
