/*
 * Hands out the recogniser of the selected model and reads the setting on each call, so a changed
 * choice takes effect at the next one.
 */
#include "voice/model_cache.h"

#include "voice/catalogue.h"
#include "voice/settings.h"
#include "voice/voice_log.h"

namespace voice {

core::Result<std::shared_ptr<SpeechRecognizer>> ensure_model_loaded(ModelCache& cache) {
  std::lock_guard lock(cache.lock);
  std::string id = get_model();
  auto path = model_path_for(id);
  if (!path) return core::fail("invalid model id '" + id + "' in the voice settings");
  // Only the paths are compared: a file replaced on disk under the same name is not read again.
  if (cache.loaded && cache.loaded->path == *path) return cache.loaded->recognizer;
  if (cache.loaded) log().info("voice: selected model changed, reloading");
  std::error_code error;
  if (!std::filesystem::is_regular_file(*path, error)) return core::fail("Whisper model not downloaded yet");
  QV_TRY(auto recognizer, SpeechRecognizer::load(*path));
  cache.loaded = ModelCache::Loaded{*path, recognizer};
  return recognizer;
}

}  // namespace voice
