// The text-embedding model on the CPU: the tokenizer and an ONNX Runtime session over a BERT-shaped
// encoder, pooled on the [CLS] token and scaled to unit length.
//
// Not thread-safe: one caller at a time (the embedder serialises every use behind one mutex).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace kg {

// What the program asks of the model and its runtime.
struct ModelOptions {
  std::size_t max_tokens = 512;
  // ONNX Runtime's threads for one run: half the cores, at most 4, so a backfill never takes the machine.
  int threads = 0;  // 0: that default
  // Texts run through the encoder at once; longer lists run in several batches.
  std::size_t batch_size = 256;
};

// Half the cores, at least 1, at most 4.
int default_model_threads();

// Token ids of a batch, padded to its longest text, as the encoder takes them.
struct TokenBatch {
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::vector<std::int64_t> input_ids;
  std::vector<std::int64_t> attention_mask;
  std::vector<std::int64_t> token_type_ids;
};

class EmbeddingModel {
 public:
  // Loads `folder`/onnx/model.onnx and `folder`/tokenizer.json. Fails with the reason (a missing or
  // unreadable file, a tokenizer it does not understand, a model ONNX Runtime refuses).
  static core::Result<std::unique_ptr<EmbeddingModel>> load(const std::filesystem::path& folder, ModelOptions options);

  ~EmbeddingModel();

  // One vector per text, in order. The vectors have the width the model answers (384 for the real one).
  core::Result<std::vector<std::vector<float>>> embed(const std::vector<std::string>& texts);

  // The pieces of the encoder call alone, for measuring it apart from tokenising.
  TokenBatch tokenize(const std::vector<std::string>& texts) const;
  core::Result<std::vector<std::vector<float>>> run(const TokenBatch& batch);

 private:
  struct Parts;
  explicit EmbeddingModel(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace kg
