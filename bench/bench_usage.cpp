// Claude Code transcript totals over a generated corpus shaped like Claude Code's projects folder:
// the full scan's rate against `wc -l` and `jq` reading the same files in the same run, the re-scan of
// an unchanged corpus and after 1 MiB is appended to one file, and the resident memory a scan adds.
//
// Usage: bench_usage [--short]   (full: 1 GiB corpus; short: 256 MiB)

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "desktop/usage/claude_code_usage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each file gets an equal share of the corpus: 16 MiB of 1 GiB in the full run, 4 MiB of 256 MiB
// in the short one.
constexpr int kFiles = 64;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// `ru_maxrss` is the highest resident size so far, in KiB on Linux, and never falls. The
// difference of two readings is how far the peak rose between them, not the memory held at the
// second.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A user line carrying a tool result, and an assistant line with usage, as Claude Code writes them.
std::string user_line(std::mt19937& random) {
  std::string text(1500 + random() % 4000, 'x');
  // The step is drawn anew each time round, so spaces land 1 to 12 characters apart, starting at
  // index 0.
  for (std::size_t i = 0; i < text.size(); i += 1 + random() % 12) text[i] = ' ';
  return R"({"parentUuid":"6f1c","isSidechain":false,"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_01","type":"tool_result","content":")" +
         text + R"("}]},"uuid":"a1b2","timestamp":"2026-12-01T10:00:00.000Z"})" + "\n";
}

// `id` goes into both the request id and the message id, so lines sharing it stand for one
// response. A second call would draw other token counts; an exact repeat has to copy the string.
std::string assistant_line(std::mt19937& random, int id) {
  static const char* models[] = {"claude-opus-4-5-20251101", "claude-sonnet-4-5-20250929", "claude-haiku-4-5"};
  std::string reply(200 + random() % 600, 'y');
  return R"({"parentUuid":"a1b2","type":"assistant","requestId":"req_)" + std::to_string(id) +
         R"(","message":{"id":"msg_)" + std::to_string(id) + R"(","type":"message","role":"assistant","model":")" +
         models[random() % 3] + R"(","content":[{"type":"text","text":")" + reply +
         R"("}],"stop_reason":null,"usage":{"input_tokens":)" + std::to_string(random() % 5000) +
         R"(,"cache_creation_input_tokens":)" + std::to_string(random() % 20000) +
         R"(,"cache_read_input_tokens":)" + std::to_string(random() % 90000) +
         R"(,"cache_creation":{"ephemeral_5m_input_tokens":0,"ephemeral_1h_input_tokens":)" +
         std::to_string(random() % 1000) + R"(},"output_tokens":)" + std::to_string(random() % 3000) +
         R"(,"service_tier":"standard"}},"uuid":"c3d4","timestamp":"2026-12-01T10:00:01.000Z"})" + "\n";
}

std::vector<fs::path> generate(const fs::path& projects, std::uint64_t bytes) {
  std::mt19937 random(11);
  std::vector<fs::path> files;
  for (int i = 0; i < kFiles; ++i) {
    // As 4 divides 16, projects 0, 4, 8 and 12 hold only `subagents` files: file 20 goes under
    // `subagents` in project 4, file 21 straight into project 5.
    fs::path folder = projects / ("-home-user-project-" + std::to_string(i % 16)) / (i % 4 == 0 ? "subagents" : "");
    fs::create_directories(folder);
    files.push_back(folder / ("session-" + std::to_string(i) + ".jsonl"));
  }
  std::uint64_t per_file = bytes / kFiles;
  int id = 0;
  for (const auto& file : files) {
    std::ofstream out(file, std::ios::binary);
    std::uint64_t written = 0;
    std::string chunk;
    while (written < per_file) {
      chunk.clear();
      // Both limits are tested before a user and assistant pair is added, so a file ends on a
      // whole line and may run a little past `per_file`. `main` therefore adds up the real sizes.
      while (chunk.size() < (1 << 20) && written + chunk.size() < per_file) {
        chunk += user_line(random);
        // Claude Code writes one line per content block of a response, so responses repeat.
        std::string answer = assistant_line(random, id++);
        chunk += answer;
        if (random() % 3 == 0) chunk += answer;
      }
      out << chunk;
      written += chunk.size();
    }
  }
  return files;
}

// The paths go on the end of `argv`, and the time includes starting the process. A failure is
// reported on stderr, and the elapsed time is returned all the same.
double tool_seconds(std::vector<std::string> argv, const std::vector<fs::path>& files) {
  for (const auto& file : files) argv.push_back(file.string());
  core::ChildOptions options;
  options.output_cap = 1 << 16;
  auto start = Clock::now();
  auto outcome = core::run_child(argv, options);
  double elapsed = seconds_since(start);
  if (!outcome || !outcome->succeeded()) std::fprintf(stderr, "%s failed\n", argv[0].c_str());
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  std::uint64_t bytes = short_mode ? std::uint64_t{256} << 20 : std::uint64_t{1} << 30;
  fs::path root = fs::temp_directory_path() / ("quorvane-bench-usage-" + std::to_string(::getpid()));
  fs::path projects = root / ".claude/projects";
  auto files = generate(projects, bytes);
  std::uint64_t total = 0;
  for (const auto& file : files) total += fs::file_size(file);
  double mb = static_cast<double>(total) / 1e6;

  long rss_before = peak_rss_kib();
  desktop::usage::TranscriptIndex index;
  auto start = Clock::now();
  // The index is new, so this is the full scan. `totals` is taken here and leaves out the lines
  // appended later.
  auto totals = index.scan(projects);
  double scan = seconds_since(start);
  long rss_after = peak_rss_kib();

  double wc = tool_seconds({"wc", "-l"}, files);
  double jq = tool_seconds({"jq", "-c", "select(.message.usage != null) | .message.usage.input_tokens"}, files);

  start = Clock::now();
  // This must be the same index, as a new one would make it a full scan again. `wc` and `jq` only
  // read the files, so the corpus is unchanged.
  index.scan(projects);
  double rescan = seconds_since(start);
  {
    std::mt19937 random(5);
    // The end of this block closes `out`, which flushes the appended lines before the next scan is
    // timed.
    std::ofstream out(files[7], std::ios::binary | std::ios::app);
    std::string appended;
    // Starts far above the ids `generate` counts up from 0, so each appended response has an id of
    // its own.
    int id = 1 << 30;
    while (appended.size() < (1 << 20)) appended += user_line(random) + assistant_line(random, id++);
    out << appended;
  }
  start = Clock::now();
  index.scan(projects);
  double rescan_append = seconds_since(start);

  std::printf("transcript_corpus: %.0f MB\n", mb);
  std::printf("transcript_scan: %.0f MB/s\n", mb / scan);
  std::printf("transcript_scan_wc_l: %.0f MB/s\n", mb / wc);
  std::printf("transcript_scan_jq: %.0f MB/s\n", mb / jq);
  // Tool time over scan time, so above 1 the scan is the faster: 0.6 s for `wc` against 0.3 s
  // gives 2.00.
  std::printf("transcript_scan_vs_wc_l: %.2f x\n", wc / scan);
  std::printf("transcript_scan_vs_jq: %.1f x\n", jq / scan);
  std::printf("transcript_rescan: %.1f ms\n", rescan * 1000);
  std::printf("transcript_rescan_after_1mib_append: %.1f ms\n", rescan_append * 1000);
  std::printf("transcript_memory: %.1f MiB\n", static_cast<double>(rss_after - rss_before) / 1024);
  std::printf("transcript_tokens_total: %lld tokens\n", static_cast<long long>(totals.tokens_total));
  fs::remove_all(root);
  return 0;
}
