// A dictation from key press to text: prewarm loads the model ahead of need, start opens the microphone
// (and, for the fast models, starts live partials), stop ends capture, transcribes what was not committed
// yet, cleans the text, counts it and returns it. Dictation never types into a pane: the caller delivers
// the text.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "voice/audio_input.h"
#include "voice/capture.h"
#include "voice/model_cache.h"
#include "voice/stream_loop.h"

namespace voice {

struct DictationOptions {
  AudioHostFactory hosts = portaudio_host_factory();
  CaptureLimits capture;
  std::chrono::milliseconds microphone_timeout{10'000};  // a device that never answers must not hang start
  std::chrono::milliseconds live_tick{400};
};

// Thread-safe. Destroying it waits for the threads of ended recordings.
class Dictation {
 public:
  explicit Dictation(DictationOptions options = {});
  ~Dictation();
  Dictation(const Dictation&) = delete;
  Dictation& operator=(const Dictation&) = delete;

  // Loads the selected model; never fails (the outcome goes to the log).
  void prewarm();
  // Starts a recording; a second start while one runs changes nothing.
  core::Result<void> start_recording(EmitEvent emit);
  // Ends the recording and returns its text ("" when nothing usable was captured or none was running).
  core::Result<std::string> stop_recording(EmitEvent emit);

  std::vector<std::string> list_input_devices() const { return voice::list_input_devices(options_.hosts); }
  bool is_recording();
  bool has_model();
  // Live loops of ended recordings not joined yet; ended ones are joined at each start and stop.
  std::size_t live_loops_ending();
  ModelCache& models() { return models_; }

 private:
  struct Recording;
  struct EndingLoop {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // set as the loop's last act, so joining it cannot wait
  };

  void join_ended_loops();

  DictationOptions options_;
  ModelCache models_;
  std::mutex recording_lock_;
  std::unique_ptr<Recording> recording_;  // guarded by recording_lock_; held through a whole start
  std::mutex ending_lock_;
  std::vector<EndingLoop> ending_;  // guarded by ending_lock_: live loops of ended recordings
};

}  // namespace voice
