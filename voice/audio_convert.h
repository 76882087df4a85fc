// Device samples to what the recogniser takes: 16 kHz mono floats.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace voice {

inline constexpr std::uint32_t kRecogniserRate = 16000;

// Averages each group of `channels` interleaved samples into one (a short last group by the full count).
std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::uint16_t channels);
// Linear interpolation without a low-pass filter; output length floor(n × target / source).
std::vector<float> resample_linear(std::span<const float> mono, std::uint32_t source_rate, std::uint32_t target_rate);
// Both steps: device samples to 16 kHz mono.
std::vector<float> to_recogniser_input(std::span<const float> interleaved, std::uint32_t rate, std::uint16_t channels);

float peak_abs(std::span<const float> samples);

}  // namespace voice
