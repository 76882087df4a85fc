// Time from a hook line's append to its pane's status event, with the watcher running on its real 800 ms
// interval. Lines are appended at random moments, one at a time, alternating two events so that each
// one changes the status.
//
// Usage: bench_hook_latency [--short]   (full: 200 lines; short: 20)

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "bench/bench_hook_support.h"
#include "desktop/hooks/hook_watcher.h"

int main(int argc, char** argv) {
  const int lines = bench::short_mode(argc, argv) ? 20 : 200;
  const auto folder = bench::temp_folder("quorvane-hook-latency");
  auto app = std::make_shared<bench::TimingApp>();
  desktop::hooks::HookWatcher watcher(app, bench::registry_with_pane(), folder / "hooks.jsonl");
  watcher.start();

  std::mt19937 random(7);
  std::vector<double> latencies;
  for (int i = 0; i < lines; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 800));
    const std::size_t seen = app->statuses();
    const auto appended = bench::Clock::now();
    bench::append(folder / "hooks.jsonl", bench::hook_line(i % 2 == 0 ? "UserPromptSubmit" : "Stop"));
    auto arrived = app->wait_status_after(seen, std::chrono::seconds(5));
    if (!arrived) {
      std::fprintf(stderr, "line %d never reached its pane\n", i);
      return 1;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(*arrived - appended).count());
  }
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, std::size_t(q * latencies.size()))]; };
  std::printf("hook_latency_p50: %.1f ms\n", at(0.50));
  std::printf("hook_latency_p99: %.1f ms\n", at(0.99));
  std::filesystem::remove_all(folder);
  return at(0.99) < 900 ? 0 : 1;
}
