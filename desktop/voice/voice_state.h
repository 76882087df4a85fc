// The dictation state shared through AppState: the loaded speech model and the recording in progress,
// each behind its own mutex so that loading a model never blocks starting or stopping a recording.
// It starts idle (no model, no recording); creating it cannot fail and touches no file.
#pragma once

#include "voice/dictation.h"
#include "voice/model_download.h"

namespace desktop {

struct VoiceState {
  VoiceState() : downloads(voice::download_options_from_environment()) {}
  VoiceState(voice::DictationOptions options, voice::DownloadOptions download_options)
      : dictation(std::move(options)), downloads(std::move(download_options)) {}

  voice::Dictation dictation;
  voice::DownloadOptions downloads;  // where models come from

  bool is_recording() { return dictation.is_recording(); }
  bool has_model() { return dictation.has_model(); }
};

}  // namespace desktop
