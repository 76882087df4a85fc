/*
 * Runs a dictation with up to two threads: one captures samples into a shared buffer, the other,
 * for models fast enough, transcribes while the user speaks and commits text as it goes.
 * start_recording waits for the capture thread to report its format before it publishes the
 * recording. stop_recording takes the recording over, snapshots what was committed and transcribes
 * the rest itself. A live loop that outlasts its recording goes to ending_ and is joined by a
 * later start or stop, or by the destructor.
 */
#include "voice/dictation.h"

#include <cinttypes>
#include <future>

#include "voice/audio_convert.h"
#include "voice/catalogue.h"
#include "voice/settings.h"
#include "voice/transcript_text.h"
#include "voice/voice_log.h"

namespace voice {
namespace {

constexpr std::size_t kMinTailSamples = 800;  // 50 ms at 16 kHz: nothing a pass could recognise
constexpr float kSilencePeak = 0.001f;

bool has_live_partials(const std::string& model_id) {
  const VoiceModelOption* model = find_model(model_id);
  return model != nullptr && model->live_partials;
}

}  // namespace

// The threads hold the stop signal, the buffer and the stream state through shared pointers
// because they can outlive this object: a capture thread that did not answer in time is detached,
// and a live loop is set aside at stop.
struct Dictation::Recording {
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<CaptureBuffer> buffer = std::make_shared<CaptureBuffer>();
  std::thread capture;
  std::shared_ptr<StreamState> stream = std::make_shared<StreamState>();
  std::thread live_loop;  // not started for the slow models or when the model cannot be loaded
  std::shared_ptr<std::atomic<bool>> live_loop_done = std::make_shared<std::atomic<bool>>(false);
  CaptureFormat format;
};

Dictation::Dictation(DictationOptions options) : options_(std::move(options)) {}

Dictation::~Dictation() {
  std::unique_ptr<Recording> recording;
  {
    std::lock_guard lock(recording_lock_);
    recording = std::move(recording_);
  }
  if (recording) {
    // The signal goes up before the joins, or they would wait for threads that have no reason to
    // end. The loops in ending_ had theirs raised by stop_recording.
    recording->stop->raise();
    if (recording->capture.joinable()) recording->capture.join();
    if (recording->live_loop.joinable()) recording->live_loop.join();
  }
  std::lock_guard lock(ending_lock_);
  for (auto& loop : ending_) loop.thread.join();
}

void Dictation::join_ended_loops() {
  std::lock_guard lock(ending_lock_);
  std::erase_if(ending_, [](EndingLoop& loop) {
    if (!loop.done->load()) return false;
    loop.thread.join();
    return true;
  });
}

std::size_t Dictation::live_loops_ending() {
  std::lock_guard lock(ending_lock_);
  return ending_.size();
}

bool Dictation::is_recording() {
  std::lock_guard lock(recording_lock_);
  return recording_ != nullptr;
}

bool Dictation::has_model() {
  // ensure_model_loaded holds this lock while it reads a model, so the call waits out a load in
  // progress.
  std::lock_guard lock(models_.lock);
  return models_.loaded.has_value();
}

void Dictation::prewarm() {
  auto loaded = ensure_model_loaded(models_);
  if (loaded) {
    log().info("voice: model prewarmed");
  } else {
    log().info("voice: model prewarm skipped ({})", loaded.error().message);
  }
}

core::Result<void> Dictation::start_recording(EmitEvent emit) {
  join_ended_loops();
  std::lock_guard lock(recording_lock_);
  if (recording_) return {};

  auto recording = std::make_unique<Recording>();
  std::promise<core::Result<CaptureFormat>> ready;
  auto report = ready.get_future();
  recording->capture = std::thread(run_capture_thread, options_.hosts, emit, recording->buffer, recording->stop,
                                   std::move(ready), options_.capture);

  if (report.wait_for(options_.microphone_timeout) != std::future_status::ready) {
    // The thread ends by itself once the device answers and it sees the raised signal.
    recording->stop->raise();
    recording->capture.detach();
    return core::fail("the microphone did not open within " +
                      std::to_string(options_.microphone_timeout.count() / 1000) + " s");
  }
  core::Result<CaptureFormat> format = core::fail("recording thread exited before starting");
  // get() throws when the thread ended without setting its promise; format then keeps the failure
  // assigned above.
  try {
    format = report.get();
  } catch (const std::future_error&) {
  }
  if (!format) {
    recording->capture.join();  // it has reported or ended; joining cannot wait long
    return std::unexpected(std::move(format).error());
  }
  recording->format = *format;

  // The microphone is already open here, so speech during a slow load collects in the buffer. A
  // failed load does not fail the start: there are no partials, and stop_recording tries the load
  // again.
  std::string model_id = get_model();
  auto recognizer = ensure_model_loaded(models_);
  if (recognizer && has_live_partials(model_id)) {
    // The live loop keeps the language and glossary as they are now; the final pass reads both
    // again at stop.
    LiveLoopInputs inputs;
    inputs.emit = emit;
    inputs.recognizer = *recognizer;
    inputs.buffer = recording->buffer;
    inputs.stream = recording->stream;
    inputs.stop = recording->stop;
    inputs.format = recording->format;
    inputs.language = effective_language(model_id, get_language());
    inputs.glossary = build_glossary_prompt(get_vocab());
    inputs.cleanup = get_cleanup();
    inputs.tick = options_.live_tick;
    recording->live_loop = std::thread([inputs = std::move(inputs), done = recording->live_loop_done]() mutable {
      stream_loop(std::move(inputs));
      done->store(true);
    });
  }
  recording->started = std::chrono::steady_clock::now();
  recording_ = std::move(recording);
  return {};
}

core::Result<std::string> Dictation::stop_recording(EmitEvent emit) {
  join_ended_loops();
  std::unique_ptr<Recording> recording;
  {
    std::lock_guard lock(recording_lock_);
    recording = std::move(recording_);
  }
  if (!recording) return std::string();

  recording->stop->raise();
  recording->capture.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - recording->started).count();
  if (recording->live_loop.joinable()) {
    // A pass in flight ends at its next abort check; the final pass does not wait for it.
    std::lock_guard lock(ending_lock_);
    ending_.push_back({std::move(recording->live_loop), recording->live_loop_done});
  }

  std::vector<float> taken;
  std::uint64_t committed;
  std::uint64_t drained;
  std::string committed_text;
  {
    // Both locks are held together so that positions, text and samples belong to the same moment;
    // a commit in between could make audio count twice or go missing. Stream lock first, then
    // buffer lock.
    std::lock_guard stream_lock(recording->stream->lock);
    {
      std::lock_guard buffer_lock(recording->buffer->lock);
      taken.swap(recording->buffer->samples);
    }
    committed = recording->stream->committed_position;
    drained = recording->stream->drained;
    committed_text = recording->stream->committed_text;
  }
  const CaptureFormat format = recording->format;
  const std::uint64_t channels = std::max<std::uint16_t>(format.channels, 1);
  // Sizes count interleaved samples, hence the division: at 48000 Hz stereo, fewer than 4800
  // frames (9600 samples) is too short. drained adds what has already left the buffer.
  if ((taken.size() + drained) / channels < format.sample_rate / 10) return std::string();

  // Silence is judged only when nothing was committed; after recognised speech a quiet tail is
  // normal.
  if (trim_copy(committed_text).empty()) {
    float peak = peak_abs(taken);
    if (peak < kSilencePeak) {
      log().warn("voice: captured {} samples but audio is silent (peak={:.6f}) — microphone access is likely denied",
                 taken.size(), peak);
      emit("voice://no-audio", nullptr);
      return std::string();
    }
  }

  // taken begins at position drained. With committed 192000 and drained 160000, its first 32000
  // samples are already in committed_text and are skipped. The comparison keeps the unsigned
  // subtraction from wrapping, and the min keeps the offset inside taken.
  std::uint64_t ahead = committed > drained ? committed - drained : 0;
  std::size_t tail_start = static_cast<std::size_t>(std::min<std::uint64_t>(taken.size(), ahead));
  auto tail = to_recogniser_input(std::span<const float>(taken).subspan(tail_start), format.sample_rate,
                                  format.channels);
  const double tail_secs = double(tail.size()) / kRecogniserRate;
  const auto t0 = std::chrono::steady_clock::now();

  std::string tail_text;
  if (tail.size() >= kMinTailSamples) {
    auto prompt = stream_prompt(build_glossary_prompt(get_vocab()), committed_text);
    // Called on the spot, so that QV_TRY returns from the lambda and not from stop_recording, and
    // the failure can be weighed below.
    auto pass = [&]() -> core::Result<std::string> {
      QV_TRY(auto recognizer, ensure_model_loaded(models_));
      return transcribe(*recognizer, tail, effective_language(get_model(), get_language()), prompt);
    }();
    if (!pass) {
      // What was already committed is the user's speech too: keep it rather than lose the dictation.
      if (trim_copy(committed_text).empty()) return std::unexpected(std::move(pass).error());
      log().error("voice: the final pass failed, keeping the committed text: {}", pass.error().message);
    } else {
      tail_text = std::move(*pass);
    }
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  log().info("voice: release pass over {:.1f}s of tail audio ({} model) took {}ms", tail_secs, get_model(),
             took.count());

  // No space is added between the two parts, so a gap has to come from the texts themselves.
  std::string text = trim_copy(committed_text + tail_text);
  if (get_cleanup()) text = remove_fillers(text);
  // Tested after the cleanup, so a dictation left empty by it is not counted.
  if (!text.empty()) record_stats(count_words(text), seconds);
  return text;
}

}  // namespace voice
