// One watcher pass over a burst appended at once: hook lines with bad lines and one 10 MB line among
// them. Lines per second against `jq -cR 'fromjson?'` (jq's own line-by-line JSON reading, skipping what
// does not parse) over the same file in the same run, the resident memory the pass adds, and whether a
// line appended afterwards reaches its pane within two passes.
//
// Usage: bench_hook_burst [--short]   (full: 1 GiB; short: 32 MiB)

#include <fstream>

#include "bench/bench_hook_support.h"
#include "core/child_process.h"
#include "desktop/hooks/hook_watcher.h"

namespace {

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

std::size_t write_burst(const std::filesystem::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  std::string block;
  std::size_t lines_per_block = 0;
  for (int i = 0; i < 1000; ++i, ++lines_per_block) {
    if (i % 97 == 0) block += "not json at all\n";
    else if (i % 89 == 0) block += "\xC3\x28 invalid\n";
    else block += bench::hook_line(i % 2 == 0 ? "UserPromptSubmit" : "Stop");
  }
  std::size_t written = 0;
  std::size_t lines = 0;
  bool long_line = false;
  while (written < bytes) {
    out << block;
    written += block.size();
    lines += lines_per_block;
    if (!long_line && written > bytes / 2) {
      out << std::string(10'000'000, 'x') << '\n';
      written += 10'000'001;
      ++lines;
      long_line = true;
    }
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t bytes = bench::short_mode(argc, argv) ? std::size_t{32} << 20 : std::size_t{1} << 30;
  const auto folder = bench::temp_folder("quorvane-hook-burst");
  const auto file = folder / "hooks.jsonl";
  auto app = std::make_shared<bench::TimingApp>();
  desktop::hooks::HookWatcher watcher(app, bench::registry_with_pane(), file);
  watcher.open_at_end();
  const std::size_t lines = write_burst(file, bytes);

  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident size
  const long rss_before = status_kib("VmRSS:");
  const auto started = bench::Clock::now();
  const auto counts = watcher.pass();
  const double watcher_s = std::chrono::duration<double>(bench::Clock::now() - started).count();
  const long rss_added_kib = status_kib("VmHWM:") - rss_before;

  const auto jq_started = bench::Clock::now();
  auto jq = core::run_child({"sh", "-c", "jq -cR 'fromjson?' \"$0\" > /dev/null", file.string()});
  const double jq_s = std::chrono::duration<double>(bench::Clock::now() - jq_started).count();

  const std::size_t seen = app->statuses();
  bench::append(file, bench::hook_line("Notification"));
  watcher.pass();
  watcher.pass();
  const bool reached = app->statuses() > seen;

  std::printf("hook_burst_lines: %zu lines\n", counts.lines);
  std::printf("hook_burst_watcher: %.0f lines/s\n", counts.lines / watcher_s);
  if (jq && jq->succeeded()) {
    std::printf("hook_burst_jq: %.0f lines/s\n", lines / jq_s);
    std::printf("hook_burst_vs_jq: %.2f x\n", jq_s / watcher_s);
  } else {
    std::printf("hook_burst_jq: unavailable\n");
  }
  std::printf("hook_burst_rss_added: %.1f MiB\n", rss_added_kib / 1024.0);
  std::printf("hook_burst_next_line_within_two_passes: %s\n", reached ? "yes" : "no");
  std::filesystem::remove_all(folder);
  return reached && rss_added_kib < 32 * 1024 ? 0 : 1;
}
