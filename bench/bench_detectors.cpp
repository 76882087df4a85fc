// Throughput of the status detectors per agent kind over a long recorded stream, fed as a pane's output
// task feeds them: batches of up to 64 KiB, every complete line, the unfinished last line and the whole
// batch. The ratio compares against splitting the same batches into lines without detecting, measured in
// the same run, so it stays comparable on a busy machine.
//
// Usage: bench_detectors [--short]   (full: 64 MiB per kind; short: 4 MiB)

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/status_detector.h"
#include "core/status_detector_test_support.h"

namespace {

constexpr std::size_t kBatchBytes = 65536;
constexpr std::size_t kFullStreamBytes = std::size_t{64} << 20;
constexpr std::size_t kShortStreamBytes = std::size_t{4} << 20;

// Where the baseline pass leaves its result, so the compiler cannot drop the pass.
volatile std::size_t baseline_sink = 0;

struct Kind {
  const char* name;
  const char* recording;
};

// The recording's reads repeated until the stream holds `bytes` bytes, cut into output-task batches.
std::vector<std::string> batches_of(const std::vector<std::string>& reads, std::size_t bytes) {
  std::string stream;
  stream.reserve(bytes + kBatchBytes);
  while (stream.size() < bytes) {
    for (const auto& read : reads) stream += read;
  }
  stream.resize(bytes);
  std::vector<std::string> batches;
  for (std::size_t pos = 0; pos < stream.size(); pos += kBatchBytes) batches.push_back(stream.substr(pos, kBatchBytes));
  return batches;
}

// Calls `on_line` for every complete line and the unfinished last line of each batch, and `on_batch`
// for each batch; returns the seconds it took.
template <class OnLine, class OnBatch>
double timed_pass(const std::vector<std::string>& batches, OnLine on_line, OnBatch on_batch) {
  const auto start = std::chrono::steady_clock::now();
  for (const std::string_view batch : batches) {
    std::size_t begin = 0;
    while (true) {
      const void* newline = std::memchr(batch.data() + begin, '\n', batch.size() - begin);
      if (newline == nullptr) break;
      const std::size_t end = static_cast<const char*>(newline) - batch.data();
      on_line(batch.substr(begin, end - begin));
      begin = end + 1;
    }
    on_line(batch.substr(begin));
    on_batch(batch);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_mode = argc > 1 && std::string_view(argv[1]) == "--short";
  const std::size_t stream_bytes = short_mode ? kShortStreamBytes : kFullStreamBytes;
  const Kind kinds[] = {{"claude", "claude-code.cast"}, {"opencode", "opencode.cast"}, {"codex", "codex.cast"},
                        {"pi", "pi.cast"}};
  int status = 0;
  for (const Kind& kind : kinds) {
    const auto reads = core::status::read_recording(kind.recording);
    if (reads.empty()) {
      std::fprintf(stderr, "missing recording %s\n", kind.recording);
      status = 1;
      continue;
    }
    const auto batches = batches_of(reads, stream_bytes);
    const auto detector = core::status::detector_for(kind.name);
    std::size_t opinions = 0;  // keeps the calls from being optimised away
    const double detect_seconds = timed_pass(
        batches, [&](std::string_view line) { opinions += detector->detect_line(line).has_value(); },
        [&](std::string_view batch) { opinions += detector->detect_batch(batch).has_value(); });
    std::size_t line_bytes = 0;
    const double split_seconds = timed_pass(
        batches, [&](std::string_view line) { line_bytes += line.size(); }, [&](std::string_view) {});
    baseline_sink = line_bytes;
    const double megabytes = static_cast<double>(stream_bytes) / 1e6;
    std::printf("detectors_%s_throughput: %.1f MB/s\n", kind.name, megabytes / detect_seconds);
    std::printf("detectors_%s_vs_line_split: %.3f ratio\n", kind.name, split_seconds / detect_seconds);
    std::printf("detectors_%s_opinions: %zu count\n", kind.name, opinions);
  }
  return status;
}
