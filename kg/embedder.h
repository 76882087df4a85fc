// The process's text embedder: the embedding model, fetched and loaded once on a thread of its own, then
// shared by every search and backfill, one embedding at a time.
//
// States: idle → loading (on the first `warm`) → ready or failed, for good: a failed load is never
// retried and a loaded model is never unloaded. While it is not ready every embedding answers nothing, so
// search falls back to full text; only a failed load and a batch of the wrong width are logged.
//
// Thread-safe. Lock order: the state lock is never held while the model lock is taken, nor while loading.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kg/embed_model.h"
#include "kg/model_download.h"

namespace kg {

// Components of every vector the graph stores.
inline constexpr std::size_t kEmbeddingWidth = 384;
// Characters of a node or query text given to the model.
inline constexpr std::size_t kEmbedTextChars = 1000;

struct EmbedderOptions {
  ModelSource source;
  std::filesystem::path cache;  // the models' cache folder
  ModelOptions model;
};

// The pinned model at the hub address from QUORVANE_MODEL_HUB (default https://huggingface.co), cached in
// .quorvane/embed-models under HOME, or under the temporary folder when HOME is unset.
EmbedderOptions default_embedder_options();
std::filesystem::path default_embed_cache();

// The first `n` characters (Unicode scalar values) of UTF-8 text; never cuts inside a character.
std::string truncate_chars(std::string_view text, std::size_t n);
// A node's text: the trimmed label, and a line feed and the trimmed body when there is one; cut to
// kEmbedTextChars characters.
std::string embed_input(std::string_view label, const std::optional<std::string>& body);

class Embedder {
 public:
  enum class State { idle, loading, ready, failed };

  // `options` is asked once, when loading starts.
  explicit Embedder(std::function<EmbedderOptions()> options);
  // Waits for a load in progress.
  ~Embedder();
  Embedder(const Embedder&) = delete;
  Embedder& operator=(const Embedder&) = delete;

  // The process-wide embedder, with the default options.
  static Embedder& process();

  // Starts loading on the thread "kg-embed-warm" unless that was started before; returns at once.
  void warm();
  State state() const;
  bool is_ready() const { return state() == State::ready; }
  bool is_failed() const { return state() == State::failed; }
  // Blocks until the state is ready or failed (tests and benchmarks; the program never waits).
  State wait_settled() const;

  // One vector per text, in order; an empty list needs no model. Nothing when the model is not ready
  // (asking starts loading when it never started), when the model fails, or when a vector does not have
  // kEmbeddingWidth components (then logged: the whole batch is dropped). Blocks while another
  // embedding runs: call it from the blocking pool.
  std::optional<std::vector<std::vector<float>>> try_embed_batch(const std::vector<std::string>& texts);
  // The text cut to kEmbedTextChars characters, embedded alone.
  std::optional<std::vector<float>> try_embed(std::string_view text);

 private:
  struct Shared {
    std::mutex lock;  // taken for every use of the model
    std::unique_ptr<EmbeddingModel> model;
  };
  std::shared_ptr<Shared> ready_model();
  void load();

  std::function<EmbedderOptions()> options_;
  mutable std::mutex state_lock_;
  mutable std::condition_variable settled_;
  State state_ = State::idle;       // guarded by state_lock_
  std::shared_ptr<Shared> shared_;  // guarded by state_lock_; set once ready
};

}  // namespace kg
