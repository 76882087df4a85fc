/*
 * Gives callers embeddings without making them wait for the model to load. The first request, or
 * warm, moves the state from idle to loading and starts a detached thread that fetches, checks and
 * loads the model; requests answer nullopt until the state is ready. A failure is final for the
 * object. state_lock_ guards the state and the pointer to the loaded model, while the model's own
 * lock lets one batch run at a time. The free functions prepare the options, the cache folder and
 * the text to embed.
 */
#include "kg/embedder.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/log.h"

namespace kg {
namespace fs = std::filesystem;
namespace {

auto& logger() { return core::log("quorvane_kg::embed"); }

// bge-small-en-v1.5 at a fixed commit: its files never change under a cached copy.
constexpr const char* kModelRepo = "BAAI/bge-small-en-v1.5";
constexpr const char* kModelRevision = "5c38ec7c405ec4b44b94cc5a9bb96e735b38267a";
constexpr const char* kDefaultHub = "https://huggingface.co";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

fs::path default_embed_cache() {
  const char* home = std::getenv("HOME");
  fs::path base = home != nullptr && *home != '\0' ? fs::path(home) : fs::temp_directory_path();
  return base / ".quorvane" / "embed-models";
}

EmbedderOptions default_embedder_options() {
  EmbedderOptions options;
  const char* hub = std::getenv("QUORVANE_MODEL_HUB");
  options.source = ModelSource{hub != nullptr && *hub != '\0' ? hub : kDefaultHub, kModelRepo, kModelRevision,
                               {"onnx/model.onnx", "tokenizer.json"}};
  options.cache = default_embed_cache();
  return options;
}

// Counts UTF-8 characters and cuts where number n + 1 begins, so the nth keeps all its bytes: "é"
// is C3 A9, of which C3 counts as a start and A9 does not. A text of at most n characters comes
// back whole.
std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

std::string embed_input(std::string_view label, const std::optional<std::string>& body) {
  std::string text(trim(label));
  if (body) {
    std::string_view trimmed = trim(*body);
    // A body of nothing but whitespace adds no newline, so it gives the same text as no body at
    // all.
    if (!trimmed.empty()) {
      text += '\n';
      text += trimmed;
    }
  }
  return truncate_chars(text, kEmbedTextChars);
}

Embedder::Embedder(std::function<EmbedderOptions()> options) : options_(std::move(options)) {}

Embedder::~Embedder() {
  // The warm-up thread works on this object: let it finish first.
  std::unique_lock guard(state_lock_);
  // An object still idle has no thread and passes at once.
  settled_.wait(guard, [this] { return state_ != State::loading; });
}

// Never destroyed: backfill threads may still be between batches when the program exits.
Embedder& Embedder::process() {
  static Embedder* embedder = new Embedder(&default_embedder_options);
  return *embedder;
}

void Embedder::warm() {
  {
    std::lock_guard guard(state_lock_);
    if (state_ != State::idle) return;
    // Set under the same lock as the test above, so of several callers only one starts a thread.
    state_ = State::loading;
  }
  try {
    std::thread([this] {
      pthread_setname_np(pthread_self(), "kg-embed-warm");
      load();
    }).detach();
  } catch (const std::system_error&) {
    // No thread was started, so load will never run; the loading state has to end here, or waiters
    // would hang.
    std::lock_guard guard(state_lock_);
    state_ = State::failed;
    settled_.notify_all();
  }
}

void Embedder::load() {
  EmbedderOptions options = options_();
  // A copy that loads but answers the wrong width would fail every search: check it before it is kept.
  auto check = [&](const fs::path& staged) -> core::Result<void> {
    QV_TRY(auto model, EmbeddingModel::load(staged, options.model));
    QV_TRY(auto probe, model->embed({"probe"}));
    if (probe.size() != 1 || probe[0].size() != kEmbeddingWidth) {
      return core::fail("the model answers vectors of " + std::to_string(probe.empty() ? 0 : probe[0].size()) +
                        " components, not " + std::to_string(kEmbeddingWidth));
    }
    return {};
  };
  // A lambda called on the spot, so that QV_TRY's early return lands in loaded. No state lock is
  // held during the download, so requests made meanwhile see loading and get nullopt at once.
  auto loaded = [&]() -> core::Result<std::unique_ptr<EmbeddingModel>> {
    QV_TRY(fs::path folder, fetch_model(options.source, options.cache, check));
    return EmbeddingModel::load(folder, options.model);
  }();
  // Held until after notify_all, so a waiting destructor cannot go on to destroy the condition
  // variable while it is still being notified.
  std::lock_guard guard(state_lock_);
  if (!loaded) {
    logger().warn("kg embedder init failed — semantic search off, FTS only: {}", loaded.error().message);
    state_ = State::failed;
  } else {
    auto shared = std::make_shared<Shared>();
    shared->model = std::move(loaded).value();
    shared_ = std::move(shared);
    state_ = State::ready;
  }
  settled_.notify_all();
}

Embedder::State Embedder::state() const {
  std::lock_guard guard(state_lock_);
  return state_;
}

Embedder::State Embedder::wait_settled() const {
  std::unique_lock guard(state_lock_);
  settled_.wait(guard, [this] { return state_ == State::ready || state_ == State::failed; });
  return state_;
}

std::shared_ptr<Embedder::Shared> Embedder::ready_model() {
  {
    std::lock_guard guard(state_lock_);
    if (state_ == State::ready) return shared_;
  }
  warm();
  return nullptr;
}

std::optional<std::vector<std::vector<float>>> Embedder::try_embed_batch(const std::vector<std::string>& texts) {
  if (texts.empty()) return std::vector<std::vector<float>>{};
  auto shared = ready_model();
  if (!shared) return std::nullopt;
  core::Result<std::vector<std::vector<float>>> vectors;
  {
    // Separate from state_lock_, so state and warm do not wait for a running batch.
    std::lock_guard guard(shared->lock);
    vectors = shared->model->embed(texts);
  }
  if (!vectors) return std::nullopt;
  for (const auto& vector : *vectors) {
    if (vector.size() != kEmbeddingWidth) {
      logger().warn("kg embedder returned unexpected dimensionality; dropping batch");
      return std::nullopt;
    }
  }
  return std::move(vectors).value();
}

std::optional<std::vector<float>> Embedder::try_embed(std::string_view text) {
  auto vectors = try_embed_batch({truncate_chars(text, kEmbedTextChars)});
  if (!vectors || vectors->empty()) return std::nullopt;
  return std::move(vectors->front());
}

}  // namespace kg
