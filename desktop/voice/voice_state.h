// The dictation state shared through AppState: the loaded speech model and the recording in progress.
// Each sits behind its own mutex so that loading a model never blocks starting or stopping a recording.
// It starts idle (no model, no recording); creating it cannot fail and touches no file.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace desktop {

struct SpeechRecognizer;  // the loaded recogniser context, defined by the voice feature
struct Recording;         // a recording in progress, defined by the voice feature

struct LoadedSpeechModel {
  std::filesystem::path path;
  std::shared_ptr<SpeechRecognizer> recognizer;
};

struct VoiceState {
  std::mutex model_lock;
  std::optional<LoadedSpeechModel> model;  // guarded by model_lock

  std::mutex recording_lock;
  std::shared_ptr<Recording> recording;  // guarded by recording_lock; empty when nothing is being recorded

  bool is_recording() {
    std::lock_guard lock(recording_lock);
    return recording != nullptr;
  }
  bool has_model() {
    std::lock_guard lock(model_lock);
    return model.has_value();
  }
};

}  // namespace desktop
