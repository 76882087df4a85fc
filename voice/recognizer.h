// One loaded whisper.cpp model. Passes may run side by side on one recogniser (a live pass being aborted
// and the final pass): each pass makes its own recognition state.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "voice/transcript_text.h"

struct whisper_context;

namespace voice {

// More threads than this make a pass slower, not faster: on 15 cores a 10 s pass of a tiny model took
// 440 ms on 8 threads and up to 870 ms on all of them.
inline constexpr unsigned kMaxRecogniserThreads = 8;

// The threads of one pass: the machine's, capped, 4 when it does not say.
int recogniser_threads();

struct PassOptions {
  std::optional<std::string> language;  // none: let the recogniser detect it
  std::optional<std::string> prompt;
  const std::atomic<bool>* abort = nullptr;  // a raised flag ends the pass early
  int threads = recogniser_threads();
};

class SpeechRecognizer {
 public:
  // Loads a model file; fails with a readable message when the file is not a model.
  static core::Result<std::shared_ptr<SpeechRecognizer>> load(const std::filesystem::path& model);
  ~SpeechRecognizer();
  SpeechRecognizer(const SpeechRecognizer&) = delete;
  SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

  // One pass over 16 kHz mono samples: the segments in order, annotations and invalid text left out.
  core::Result<std::vector<Seg>> run(std::span<const float> samples, const PassOptions& options) const;

 private:
  explicit SpeechRecognizer(whisper_context* context) : context_(context) {}
  whisper_context* context_;
};

// The final pass: the joined text of one pass without an abort flag.
core::Result<std::string> transcribe(const SpeechRecognizer& recognizer, std::span<const float> samples,
                                     std::optional<std::string> language, std::optional<std::string> prompt);

}  // namespace voice
