/*
 * Turns lists of texts into unit-length float vectors with a tokenizer and an ONNX Runtime session
 * that load reads from one folder. embed cuts its list into slices and sends each through
 * tokenize, which pads the ids into one row-major batch, and then run, which feeds the session and
 * pools and scales its answer. Both steps share Parts, which load fills before it hands out a
 * model. The runtime's exceptions come back as core::Result failures. Built without ONNX Runtime,
 * the class keeps the same members and load always fails.
 */
#include "kg/embed_model.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#if QUORVANE_HAVE_ONNXRUNTIME
#include <onnxruntime_cxx_api.h>
#endif

#include "kg/wordpiece.h"

namespace kg {
namespace fs = std::filesystem;

int default_model_threads() {
  // The standard library may answer 0 when it cannot tell the core count, and a single core halves
  // to 0 as well; the lower bound turns both into 1. So 6 cores give 3 threads and 16 give 4.
  unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

#if QUORVANE_HAVE_ONNXRUNTIME

// Defined here so that the header needs no ONNX Runtime types. The unique_ptr to it can only be
// destroyed where this definition is visible, so the destructor is defaulted below and not in the
// header.
struct EmbeddingModel::Parts {
  Parts(WordPieceTokenizer tokenizer, ModelOptions options) : tokenizer(std::move(tokenizer)), options(options) {}
  WordPieceTokenizer tokenizer;
  ModelOptions options;
  std::unique_ptr<Ort::Session> session;
  bool has_token_types = false;
  // Kept in the order the session reports them. run builds its tensors in this order and passes
  // pointers into these strings, so the list must not change during a run.
  std::vector<std::string> input_names;
  std::string output_name;
};

namespace {

// One runtime environment per process, made on first use.
Ort::Env& environment() {
  static Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "quorvane-embed");
  return env;
}

core::Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail("could not read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

EmbeddingModel::EmbeddingModel(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
EmbeddingModel::~EmbeddingModel() = default;

core::Result<std::unique_ptr<EmbeddingModel>> EmbeddingModel::load(const fs::path& folder, ModelOptions options) {
  QV_TRY(std::string tokenizer_text, read_file(folder / "tokenizer.json"));
  QV_TRY(WordPieceTokenizer tokenizer, WordPieceTokenizer::from_json(tokenizer_text));
  fs::path model_file = folder / "onnx" / "model.onnx";
  std::error_code missing;
  // The error_code overload makes a filesystem error count as a missing file instead of throwing
  // out of load.
  if (!fs::is_regular_file(model_file, missing)) return core::fail("no model file at " + model_file.string());
  // options is load's own copy, so the caller's value stays as it was; a negative count takes the
  // default too.
  if (options.threads <= 0) options.threads = default_model_threads();
  auto parts = std::make_unique<Parts>(std::move(tokenizer), options);
  try {
    Ort::SessionOptions session_options;
    session_options.SetIntraOpNumThreads(options.threads);
    session_options.SetInterOpNumThreads(1);
    session_options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    parts->session = std::make_unique<Ort::Session>(environment(), model_file.c_str(), session_options);
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < parts->session->GetInputCount(); ++i) {
      parts->input_names.push_back(parts->session->GetInputNameAllocated(i, allocator).get());
    }
    if (parts->session->GetOutputCount() == 0) return core::fail("the embedding model has no output");
    parts->output_name = parts->session->GetOutputNameAllocated(0, allocator).get();
  } catch (const Ort::Exception& error) {
    return core::fail(std::string("ONNX Runtime could not load the embedding model: ") + error.what());
  }
  auto has = [&](const char* name) {
    return std::find(parts->input_names.begin(), parts->input_names.end(), name) != parts->input_names.end();
  };
  if (!has("input_ids") || !has("attention_mask")) {
    return core::fail("the embedding model does not take input_ids and attention_mask");
  }
  parts->has_token_types = has("token_type_ids");
  return std::unique_ptr<EmbeddingModel>(new EmbeddingModel(std::move(parts)));
}

// Encodes every text first, because the width of the batch is known only once the longest is. Row
// r then starts at r * columns: texts of 3 and 5 ids give 5 columns, arrays of 10 and a second row
// from index 5, while the first row's mask reads 1 1 1 0 0.
TokenBatch EmbeddingModel::tokenize(const std::vector<std::string>& texts) const {
  std::vector<std::vector<std::int64_t>> encoded;
  encoded.reserve(texts.size());
  std::size_t longest = 0;
  for (const auto& text : texts) {
    encoded.push_back(parts_->tokenizer.encode(text, parts_->options.max_tokens));
    longest = std::max(longest, encoded.back().size());
  }
  TokenBatch batch;
  batch.rows = texts.size();
  batch.columns = longest;
  batch.input_ids.assign(batch.rows * longest, parts_->tokenizer.pad_id());
  batch.attention_mask.assign(batch.rows * longest, 0);
  batch.token_type_ids.assign(batch.rows * longest, 0);
  for (std::size_t r = 0; r < encoded.size(); ++r) {
    std::copy(encoded[r].begin(), encoded[r].end(), batch.input_ids.begin() + static_cast<std::ptrdiff_t>(r * longest));
    std::fill_n(batch.attention_mask.begin() + static_cast<std::ptrdiff_t>(r * longest), encoded[r].size(), 1);
  }
  return batch;
}

core::Result<std::vector<std::vector<float>>> EmbeddingModel::run(const TokenBatch& batch) {
  std::vector<std::vector<float>> vectors;
  if (batch.rows == 0) return vectors;
  try {
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::array<std::int64_t, 2> shape{static_cast<std::int64_t>(batch.rows), static_cast<std::int64_t>(batch.columns)};
    // Wraps the batch's own memory without copying it, so the batch must stay alive and unchanged
    // until Run returns. The const_cast is there because CreateTensor takes a mutable pointer even
    // for input.
    auto tensor = [&](const std::vector<std::int64_t>& data) {
      return Ort::Value::CreateTensor<std::int64_t>(memory, const_cast<std::int64_t*>(data.data()), data.size(),
                                                    shape.data(), shape.size());
    };
    std::vector<Ort::Value> inputs;
    std::vector<const char*> names;
    for (const auto& name : parts_->input_names) {
      if (name == "input_ids") inputs.push_back(tensor(batch.input_ids));
      else if (name == "attention_mask") inputs.push_back(tensor(batch.attention_mask));
      else if (name == "token_type_ids") inputs.push_back(tensor(batch.token_type_ids));
      else return core::fail("the embedding model takes an unknown input " + name);
      names.push_back(name.c_str());
    }
    const char* output = parts_->output_name.c_str();
    auto outputs = parts_->session->Run(Ort::RunOptions{nullptr}, names.data(), inputs.data(), inputs.size(), &output, 1);
    auto info = outputs[0].GetTensorTypeAndShapeInfo();
    auto dims = info.GetShape();
    // The pointer arithmetic below relies on this layout of rows, columns and width. With 2 texts
    // of 5 columns and width 384, the second text's first token starts at float 1 * 5 * 384 =
    // 1920.
    if (dims.size() != 3 || dims[0] != shape[0] || dims[1] != shape[1]) {
      return core::fail("the embedding model answered a tensor of an unexpected shape");
    }
    auto width = static_cast<std::size_t>(dims[2]);
    const float* data = outputs[0].GetTensorData<float>();
    vectors.reserve(batch.rows);
    for (std::size_t r = 0; r < batch.rows; ++r) {
      // The [CLS] token's state stands for the whole text.
      const float* cls = data + r * batch.columns * width;
      std::vector<float> vector(cls, cls + width);
      double norm = 0;
      for (float v : vector) norm += static_cast<double>(v) * v;
      norm = std::sqrt(norm);
      // An all-zero vector stays as it is; dividing by its norm would fill it with NaN.
      if (norm > 0) {
        for (float& v : vector) v = static_cast<float>(v / norm);
      }
      vectors.push_back(std::move(vector));
    }
  } catch (const Ort::Exception& error) {
    return core::fail(std::string("the embedding model failed: ") + error.what());
  }
  return vectors;
}

core::Result<std::vector<std::vector<float>>> EmbeddingModel::embed(const std::vector<std::string>& texts) {
  std::vector<std::vector<float>> vectors;
  vectors.reserve(texts.size());
  // A batch size of 0 becomes 1, since the loop would otherwise never advance. With 256, a list of
  // 600 texts runs as 256, 256 and 88; if one slice fails, the whole call fails and the vectors
  // already made are dropped.
  std::size_t step = std::max<std::size_t>(parts_->options.batch_size, 1);
  for (std::size_t start = 0; start < texts.size(); start += step) {
    std::vector<std::string> slice(texts.begin() + static_cast<std::ptrdiff_t>(start),
                                   texts.begin() + static_cast<std::ptrdiff_t>(std::min(texts.size(), start + step)));
    QV_TRY(auto part, run(tokenize(slice)));
    for (auto& vector : part) vectors.push_back(std::move(vector));
  }
  return vectors;
}

#else

// No ONNX Runtime is published for this processor: the embedder fails to load and search stays full text.
struct EmbeddingModel::Parts {};

EmbeddingModel::EmbeddingModel(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
EmbeddingModel::~EmbeddingModel() = default;

// The constructor is private and load never calls it here, so no model comes into being in this
// build; the members after it let callers compile and link unchanged.
core::Result<std::unique_ptr<EmbeddingModel>> EmbeddingModel::load(const fs::path&, ModelOptions) {
  return core::fail("this build has no ONNX Runtime");
}
TokenBatch EmbeddingModel::tokenize(const std::vector<std::string>&) const { return {}; }
core::Result<std::vector<std::vector<float>>> EmbeddingModel::run(const TokenBatch&) {
  return core::fail("this build has no ONNX Runtime");
}
core::Result<std::vector<std::vector<float>>> EmbeddingModel::embed(const std::vector<std::string>&) {
  return core::fail("this build has no ONNX Runtime");
}

#endif

}  // namespace kg
