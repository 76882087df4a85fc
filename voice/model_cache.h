// The loaded speech model, kept so that a model is read from disk once per choice.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/result.h"
#include "voice/recognizer.h"

namespace voice {

struct ModelCache {
  struct Loaded {
    std::filesystem::path path;
    std::shared_ptr<SpeechRecognizer> recognizer;
  };
  // Held for the whole of a load, so concurrent callers wait for the one load and then share it.
  std::mutex lock;
  std::optional<Loaded> loaded;  // guarded by lock
};

// The recogniser of the selected model, loading it when the cache holds another or none. The previous
// model stays cached until the new one has loaded; a failed load leaves the cache as it was.
core::Result<std::shared_ptr<SpeechRecognizer>> ensure_model_loaded(ModelCache& cache);

}  // namespace voice
