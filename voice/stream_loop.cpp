/*
 * Each round copies the uncommitted end of the recording, transcribes the copy, commits the text
 * that split_at_cutoff releases and emits the transcript so far. Positions count interleaved
 * samples from the start of the recording, while the buffer holds only what follows `drained`, so
 * the difference between the two gives the index into the buffer.
 */
#include "voice/stream_loop.h"

#include <cmath>

#include "voice/audio_convert.h"

namespace voice {
namespace {

constexpr double kMinWindowSecs = 0.4;  // shorter windows carry too little speech to be worth a pass
constexpr float kSilencePeak = 0.001f;

}  // namespace

void commit_audio(StreamState& stream, CaptureBuffer& buffer, const CaptureFormat& format, std::uint64_t start,
                  double commit_end_secs) {
  const std::uint64_t channels = std::max<std::uint16_t>(format.channels, 1);
  // Rounding down to whole frames keeps the channels aligned: 1.5 s at 48000 Hz in stereo is 72000
  // frames, or 144000 samples.
  const auto frames = static_cast<std::uint64_t>(commit_end_secs * format.sample_rate);
  stream.committed_position = start + frames * channels;
  std::lock_guard buffer_lock(buffer.lock);
  std::uint64_t ahead = stream.committed_position > stream.drained ? stream.committed_position - stream.drained : 0;
  // The drop cannot exceed what the buffer holds. If it falls short, `drained` stays behind the
  // committed position and the next round skips the difference.
  auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.samples.size(), ahead));
  if (drop > 0) {
    buffer.samples.erase(buffer.samples.begin(), buffer.samples.begin() + static_cast<std::ptrdiff_t>(drop));
    stream.drained += drop;
  }
}

bool stream_tick(const LiveLoopInputs& in) {
  if (in.stop->raised()) return false;
  std::uint64_t committed;
  std::uint64_t drained;
  std::string text;
  {
    std::lock_guard lock(in.stream->lock);
    committed = in.stream->committed_position;
    drained = in.stream->drained;
    text = in.stream->committed_text;
  }
  std::vector<float> window;
  {
    std::lock_guard lock(in.buffer->lock);
    std::uint64_t start = committed > drained ? committed - drained : 0;
    if (start >= in.buffer->samples.size()) return true;
    window.assign(in.buffer->samples.begin() + static_cast<std::ptrdiff_t>(start), in.buffer->samples.end());
  }
  auto samples = to_recogniser_input(window, in.format.sample_rate, in.format.channels);
  const double duration = double(samples.size()) / kRecogniserRate;
  if (samples.empty() || duration < kMinWindowSecs) return true;
  if (peak_abs(samples) < kSilencePeak) return true;

  PassOptions options;
  options.language = in.language;
  options.prompt = stream_prompt(in.glossary, text);
  options.abort = &in.stop->flag();
  auto segments = in.recognizer->run(samples, options);
  if (in.stop->raised()) return false;
  // A failed pass commits nothing, so the next round tries the same audio again.
  if (!segments) return true;

  CommitSplit split = split_at_cutoff(*segments, commit_cutoff(duration));
  if (!split.commit_text.empty()) {
    std::lock_guard lock(in.stream->lock);
    // The stop may have been raised while this thread waited for the lock, so it is checked again
    // before the shared state changes.
    if (!in.stop->raised()) {
      in.stream->committed_text += split.commit_text;
      commit_audio(*in.stream, *in.buffer, in.format, committed, split.commit_end_secs);
    }
  }
  std::string partial = trim_copy(text + split.commit_text + split.tail_text);
  if (partial.empty()) return true;
  // Fillers are removed only from the published text; the committed text keeps them.
  if (in.cleanup) partial = remove_fillers(partial);
  in.emit("voice://partial", partial);
  return true;
}

void stream_loop(LiveLoopInputs inputs) {
  while (!inputs.stop->wait_for(inputs.tick)) {
    if (!stream_tick(inputs)) return;
  }
}

}  // namespace voice
