/*
 * Turns audio samples into text segments with whisper.cpp. Loading reads the model into a context
 * that the recogniser owns until it is destroyed; a pass then creates its own state, decodes with
 * fixed greedy settings and collects the usable segments. The context is shared between passes and
 * a pass writes its results to its state, so the recogniser must outlive the passes running on it.
 */
#include "voice/recognizer.h"

#include <thread>

#include <whisper.h>

#include "core/utf8_lossy.h"
#include "voice/voice_log.h"

namespace voice {
namespace {

// whisper.cpp and ggml write their progress to stderr by default; it belongs in our log at debug level.
void forward_whisper_log(ggml_log_level level, const char* text, void*) {
  // Continuation pieces extend an earlier message without a line of their own, so they are dropped
  // instead of becoming separate log entries.
  if (text == nullptr || level == GGML_LOG_LEVEL_CONT) return;
  std::string_view line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Only errors keep their rank; warnings and information both go to debug.
  if (level == GGML_LOG_LEVEL_ERROR) {
    log().error("whisper: {}", line);
  } else {
    log().debug("whisper: {}", line);
  }
}

// load() calls this before it touches the library, so the messages of the first load are forwarded
// too.
void install_log_forwarding() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(&forward_whisper_log, nullptr); });
}

bool abort_requested(void* flag) {
  // Relaxed order is enough: the flag guards no other data, and the pass only has to notice it at
  // one of its later polls.
  return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed);
}

}  // namespace

int recogniser_threads() {
  unsigned available = std::thread::hardware_concurrency();
  // Zero means the count is unknown. So 15 cores give 8 threads, 2 give 2, and an unknown count
  // gives 4.
  if (available == 0) return 4;
  return static_cast<int>(std::min(available, kMaxRecogniserThreads));
}

core::Result<std::shared_ptr<SpeechRecognizer>> SpeechRecognizer::load(const std::filesystem::path& model) {
  install_log_forwarding();
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = true;  // whisper.cpp falls back to the CPU back end, the only one built here
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  std::string path = core::utf8_lossy(model.string());
  // Loaded without the built-in state, which would take memory and stay unused, as run() makes one
  // for each pass.
  whisper_context* context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
  if (context == nullptr) return core::fail("failed to load the speech model '" + path + "'");
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<SpeechRecognizer>(new SpeechRecognizer(context));
}

SpeechRecognizer::~SpeechRecognizer() { whisper_free(context_); }

core::Result<std::vector<Seg>> SpeechRecognizer::run(std::span<const float> samples, const PassOptions& options) const {
  whisper_state* state = whisper_init_state(context_);
  if (state == nullptr) return core::fail("failed to create a speech recognition state");
  // Frees the state on each return path, the failed pass included. Segment texts read below belong
  // to it and are valid only until then.
  std::unique_ptr<whisper_state, void (*)(whisper_state*)> owned(state, &whisper_free_state);

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.n_threads = options.threads;
  // A null language makes whisper detect it and go on to transcribe; detect_language = true would
  // stop after the detection. The pointers borrow from options, which must stay unchanged during
  // the pass.
  params.language = options.language ? options.language->c_str() : nullptr;
  params.detect_language = false;
  params.initial_prompt = options.prompt ? options.prompt->c_str() : nullptr;
  params.no_context = true;
  params.suppress_blank = true;
  params.temperature = 0.0f;
  // A zero step turns off whisper's retries at higher temperatures, so a window is decoded once.
  params.temperature_inc = 0.0f;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  if (options.abort != nullptr) {
    params.abort_callback = &abort_requested;
    // The cast only fits the void* parameter; abort_requested() reads the flag and never writes
    // it.
    params.abort_callback_user_data = const_cast<std::atomic<bool>*>(options.abort);
  }

  int code = whisper_full_with_state(context_, state, params, samples.data(), static_cast<int>(samples.size()));
  if (code != 0) return core::fail("speech recognition failed (whisper error " + std::to_string(code) + ")");

  std::vector<Seg> segments;
  int count = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < count; ++i) {
    const char* text = whisper_full_get_segment_text_from_state(state, i);
    if (text == nullptr || !core::is_utf8(text)) continue;
    if (is_annotation(text)) continue;
    // The end time is in hundredths of a second: 250 means 2.5 s.
    segments.push_back(Seg{text, whisper_full_get_segment_t1_from_state(state, i)});
  }
  return segments;
}

core::Result<std::string> transcribe(const SpeechRecognizer& recognizer, std::span<const float> samples,
                                     std::optional<std::string> language, std::optional<std::string> prompt) {
  PassOptions options;
  options.language = std::move(language);
  options.prompt = std::move(prompt);
  QV_TRY(auto segments, recognizer.run(samples, options));
  return concat_segments(segments);
}

}  // namespace voice
