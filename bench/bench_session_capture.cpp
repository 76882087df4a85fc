// Session discovery over large stores: Codex rollouts and OpenCode sessions in a temporary home, the time
// of one capture call against `find … | xargs head -qn1` over the same tree in the same run.
//
// Usage: bench_session_capture [--short]   (full: 10,000 of each; short: 1,000)

#include <cstdlib>

#include "bench/bench_hook_support.h"
#include "core/child_process.h"
#include "desktop/agents/agent_session.h"

namespace {

// Takes one clock reading on each side of the whole loop and divides by `times`, so the result is
// a mean in seconds with a slow first run averaged in. `times` must be above zero.
double seconds_of(const std::function<void()>& run, int times) {
  const auto started = bench::Clock::now();
  for (int i = 0; i < times; ++i) run();
  return std::chrono::duration<double>(bench::Clock::now() - started).count() / times;
}

}  // namespace

int main(int argc, char** argv) {
  const int sessions = bench::short_mode(argc, argv) ? 1000 : 10000;
  const auto home = bench::temp_folder("quorvane-session-capture");
  ::setenv("HOME", home.c_str(), 1);
  for (int i = 0; i < sessions; ++i) {
    // Spreads the rollouts over day folders 1 to 28, without zero padding: session 30 gives 1 + 30
    // % 28 = 3.
    const auto day = home / ".codex/sessions/2025/06" / std::to_string(1 + i % 28);
    std::filesystem::create_directories(day);
    // The stream is a temporary, so each file is flushed and closed at the end of its statement,
    // before any timing starts. The names share one timestamp; `i` keeps them unique.
    std::ofstream(day / ("rollout-2025-06-01T10-00-00-" + std::to_string(i) + ".jsonl"))
        << R"({"id":"codex-)" << i << R"(","cwd":"/work/repo-)" << i % 50 << R"(","originator":"codex_cli"})" << "\n"
        << R"({"type":"message","content":"...."})" << "\n";
    // The same `i % 50` picks the project folder and the directory inside the record, so project-7
    // holds just the /work/repo-7 sessions.
    const auto project = home / ".local/share/opencode/storage/session" / ("project-" + std::to_string(i % 50));
    std::filesystem::create_directories(project);
    std::ofstream(project / ("ses_" + std::to_string(i) + ".json"))
        << R"({"id":"ses_)" << i << R"(","directory":"/work/repo-)" << i % 50
        << R"(","title":"a session","time":{"created":1750000000000,"updated":1750000001000}})";
  }

  const int runs = 5;
  // /work/repo-7 belongs to sessions 7, 57, 107 and so on: 20 of 1,000 or 200 of 10,000.
  const double codex = seconds_of([] { (void)desktop::agent_session::capture("codex", "/work/repo-7", 0, {}); }, runs);
  const double opencode =
      seconds_of([] { (void)desktop::agent_session::capture("opencode", "/work/repo-7", 0, {}); }, runs);
  // `sh -c` binds the folder to $0 and the pattern to $1; quoted there, the pattern reaches find
  // without being expanded by the shell.
  auto baseline = [&](const char* folder, const char* pattern) {
    return seconds_of([&] {
      (void)core::run_child({"sh", "-c", "find \"$0\" -type f -name \"$1\" -print0 | xargs -0 head -qn1 > /dev/null",
                             (home / folder).string(), pattern});
    }, runs);
  };
  const double codex_find = baseline(".codex/sessions", "rollout-*.jsonl");
  const double opencode_find = baseline(".local/share/opencode/storage/session", "*.json");

  std::printf("session_capture_codex: %.1f ms\n", codex * 1000);
  std::printf("session_capture_codex_find_head: %.1f ms\n", codex_find * 1000);
  // Above 1 means capture took longer than the pipeline: 50 ms against 40 ms prints 1.25.
  std::printf("session_capture_codex_ratio: %.2f x\n", codex / codex_find);
  std::printf("session_capture_opencode: %.1f ms\n", opencode * 1000);
  std::printf("session_capture_opencode_find_head: %.1f ms\n", opencode_find * 1000);
  std::printf("session_capture_opencode_ratio: %.2f x\n", opencode / opencode_find);
  std::filesystem::remove_all(home);
  return 0;
}
