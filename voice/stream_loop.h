// Live partial transcripts: while the key is held, a loop re-transcribes the unsettled end of the
// recording every 400 ms and publishes the whole transcript so far as "voice://partial". Text whose audio
// lies safely in the past is committed: its audio leaves the capture buffer and later passes, and the stop
// command transcribes only what follows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "voice/capture.h"
#include "voice/recognizer.h"

namespace voice {

// One per recording. Lock order: StreamState before the CaptureBuffer, everywhere.
struct StreamState {
  std::mutex lock;
  std::string committed_text;          // guarded by lock
  std::uint64_t committed_position = 0;  // guarded by lock; samples of the recording, whole frames
  std::uint64_t drained = 0;             // guarded by lock; samples removed from the buffer's front
};

struct LiveLoopInputs {
  EmitEvent emit;
  std::shared_ptr<SpeechRecognizer> recognizer;
  std::shared_ptr<CaptureBuffer> buffer;
  std::shared_ptr<StreamState> stream;
  std::shared_ptr<StopSignal> stop;  // also the abort flag of the loop's passes
  CaptureFormat format;
  std::optional<std::string> language;
  std::optional<std::string> glossary;
  bool cleanup = true;
  std::chrono::milliseconds tick{400};
};

// Runs until the stop signal is raised; a pass in flight is aborted through it.
void stream_loop(LiveLoopInputs inputs);

// One round of the loop after its sleep; false when the loop must end. Exposed for tests.
bool stream_tick(const LiveLoopInputs& inputs);

// Moves the committed position by `commit_end_secs` of audio (whole frames) and drops the committed samples
// from the buffer's front. The caller holds the StreamState lock.
void commit_audio(StreamState& stream, CaptureBuffer& buffer, const CaptureFormat& format, std::uint64_t start,
                  double commit_end_secs);

}  // namespace voice
