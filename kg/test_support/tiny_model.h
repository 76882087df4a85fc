// Tiny BERT-shaped embedding models for tests and benchmarks: random weights, the real model's inputs,
// outputs and vocabulary, written by make_bert_model.py with Debian's python3-onnx.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace kg::testing {

struct TinyModelShape {
  int hidden = 32;
  int heads = 2;
  int layers = 1;
  int width = 384;  // the output's width; differs from `hidden` through a final projection
  int seed = 7;
};

// Writes `folder`/onnx/model.onnx and `folder`/tokenizer.json.
core::Result<void> make_tiny_model(const std::filesystem::path& folder, const TinyModelShape& shape = {});

}  // namespace kg::testing
