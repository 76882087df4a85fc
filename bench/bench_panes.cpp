// Pane engine benchmarks. Every figure is printed as "name: value unit".
//
//   bench_panes           full mode: 256 MiB throughput runs, 2000 input round trips, 50 idle panes,
//                         a 1 GiB flood beside four echoing panes
//   bench_panes --short   the same measurements on less data (what the test command runs)
//
// Throughput is reported as a ratio measured in one run: bytes/s that reach a subscriber through the
// whole output road (reader thread, bounded queue, output task with detector, ring and channel send)
// divided by bytes/s that a bare reader gets from an identical terminal and child.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app/app_state.h"
#include "desktop/dispatch/dispatcher.h"
#include "desktop/panes/pane_input.h"
#include "desktop/panes/pane_registry.h"
#include "desktop/panes/pty_bridge.h"
#include "platform/ipc/ipc.h"
#include "pty/pty_handle.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Sizes {
  std::size_t throughput_bytes;
  int round_trips;
  int idle_panes;
  std::size_t flood_bytes;
};

constexpr Sizes kFull{256u << 20, 2000, 50, 1024u << 20};
constexpr Sizes kShort{64u << 20, 500, 20, 96u << 20};

void figure(const char* name, double value, const char* unit) { std::printf("%s: %.3f %s\n", name, value, unit); }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The child of every throughput run: text lines, the common shape of agent output.
std::string flood_script(std::size_t bytes) {
  return "yes 'the quick brown fox jumps over the lazy dog while the agent works' | head -c " + std::to_string(bytes);
}

class EventSink : public platform::AppHandle {
 public:
  void emit(const std::string& event, const platform::Json&) noexcept override {
    if (event.starts_with("pty://exit/")) {
      std::lock_guard lock(mutex_);
      ++exits_;
      changed_.notify_all();
    }
  }
  std::optional<std::vector<std::uint8_t>> clipboard_image_png() override { return std::nullopt; }
  // A pane that never ends is a fault of the road, not a slow figure: the run fails instead of hanging.
  void wait_exits(int count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 120s, [&] { return exits_ >= count; })) {
      std::fprintf(stderr, "bench_panes: %d of %d panes never reported their exit\n", count - exits_, count);
      std::exit(1);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int exits_ = 0;
};

// Counts bytes and remembers the last byte, waking a waiter on every message.
class CountingChannel : public platform::ByteChannel {
 public:
  std::uint32_t id() const override { return 1; }
  bool send(std::span<const std::uint8_t> bytes) override {
    {
      std::lock_guard lock(mutex_);
      total_ += bytes.size();
      if (!bytes.empty()) last_ = bytes.back();
      ++messages_;
    }
    changed_.notify_all();
    return true;
  }
  std::size_t total() {
    std::lock_guard lock(mutex_);
    return total_;
  }
  // Waits for a message after `seen` messages that ends with `byte`.
  void wait_byte(std::uint8_t byte, std::uint64_t& seen) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return messages_ > seen && last_ == byte; });
    seen = messages_;
  }
  std::uint64_t messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t total_ = 0;
  std::uint64_t messages_ = 0;
  std::uint8_t last_ = 0;
};

// A minimal back end: the registry, a runtime and a sink for events; no store.
struct Backend {
  desktop::Runtime runtime{4, 4};
  std::shared_ptr<EventSink> app = std::make_shared<EventSink>();
  desktop::AppState state{nullptr, std::make_shared<desktop::PaneRegistry>(), nullptr, {}};
  desktop::CommandContext context{state, runtime, app, "main"};
  int started = 0;

  // Starts `script` under sh on a pane of the road and subscribes `channel`; answers the pane id.
  std::string start(const std::string& script, std::shared_ptr<CountingChannel> channel) {
    pty::PtyCommand command("/bin/sh");
    command.args = {"-c", script};
    auto spawned = pty::spawn_pty_child(command, 50, 200, std::nullopt, std::nullopt);
    if (!spawned) {
      std::fprintf(stderr, "spawn failed: %s\n", spawned.error().message.c_str());
      std::exit(1);
    }
    std::string id = "bench-" + std::to_string(started++);
    auto entry = std::make_shared<desktop::PaneEntry>(desktop::PaneEntry{
        "bench", "claude", std::nullopt, spawned->handle, std::make_shared<desktop::StatusCell>(),
        std::make_shared<desktop::OutputCell>(), 50, 200});
    entry->output->output.subscribers.push_back(channel);
    state.panes->insert_unique(id, entry);
    desktop::spawn_output_loop(runtime, {app, state.panes, id, "claude", spawned->handle, entry->status, entry->output},
                               std::move(spawned->output));
    return id;
  }

  pty::PtyHandle handle(const std::string& id) {
    return state.panes->find(id)->pty;
  }
};

// Bytes/s of a reader that does nothing but read the terminal.
double bare_rate(std::size_t bytes) {
  int master = -1;
  winsize size{50, 200, 0, 0};
  auto started = Clock::now();
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    std::string script = flood_script(bytes);
    ::execl("/bin/sh", "sh", "-c", script.c_str(), nullptr);
    ::_exit(127);
  }
  std::vector<char> buffer(4096);
  std::size_t total = 0;
  for (;;) {
    ssize_t got = ::read(master, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  double elapsed = seconds_since(started);
  ::close(master);
  ::waitpid(pid, nullptr, 0);
  return static_cast<double>(total) / elapsed;
}

double road_rate(Backend& backend, std::size_t bytes) {
  auto channel = std::make_shared<CountingChannel>();
  int exits_before = backend.started;
  auto started = Clock::now();
  backend.start(flood_script(bytes), channel);
  backend.app->wait_exits(exits_before + 1);
  return static_cast<double>(channel->total()) / seconds_since(started);
}

void throughput(Backend& backend, const Sizes& sizes) {
  std::vector<double> ratios;
  double bare_best = 0, road_best = 0;
  // Interleaved rounds, so both sides see the same machine load; the median ratio is reported.
  for (int round = 0; round < 5; ++round) {
    double bare = bare_rate(sizes.throughput_bytes);
    double road = road_rate(backend, sizes.throughput_bytes);
    bare_best = std::max(bare_best, bare);
    road_best = std::max(road_best, road);
    ratios.push_back(road / bare);
  }
  std::sort(ratios.begin(), ratios.end());
  figure("pane_throughput_bare", bare_best / (1 << 20), "MiB/s");
  figure("pane_throughput_road", road_best / (1 << 20), "MiB/s");
  figure("pane_throughput_ratio", ratios[ratios.size() / 2], "road/bare");
}

std::vector<double> round_trips(Backend& backend, const std::string& pane, CountingChannel& channel, int count) {
  std::vector<double> micros;
  std::uint64_t seen = channel.messages();
  for (int i = 0; i < count; ++i) {
    std::uint8_t byte = static_cast<std::uint8_t>('a' + i % 26);
    auto sent = Clock::now();
    auto write = desktop::pane_write(*backend.state.panes, pane, {byte});
    auto written = write ? (*write)() : core::Result<>(std::unexpected(write.error()));
    if (!written) {
      std::fprintf(stderr, "send_input failed: %s\n", written.error().message.c_str());
      std::exit(1);
    }
    channel.wait_byte(byte, seen);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  std::sort(micros.begin(), micros.end());
  return micros;
}

double percentile(const std::vector<double>& sorted, double p) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

const char* kEchoScript = "stty raw -echo; exec cat";

void input_latency(Backend& backend, const Sizes& sizes) {
  auto channel = std::make_shared<CountingChannel>();
  auto pane = backend.start(kEchoScript, channel);
  std::this_thread::sleep_for(100ms);  // let stty take effect before the first byte
  auto micros = round_trips(backend, pane, *channel, sizes.round_trips);
  figure("pane_input_latency_p50", percentile(micros, 0.50) / 1000, "ms");
  figure("pane_input_latency_p99", percentile(micros, 0.99) / 1000, "ms");
  backend.handle(pane).kill();
}

double resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return static_cast<double>(pages_resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

void idle_memory(Backend& backend, const Sizes& sizes) {
  std::vector<std::string> panes;
  std::vector<std::shared_ptr<CountingChannel>> channels;
  double before = resident_kib();
  std::size_t threads_before = thread_count();
  for (int i = 0; i < sizes.idle_panes; ++i) {
    channels.push_back(std::make_shared<CountingChannel>());
    panes.push_back(backend.start("printf 'agent ready\\n'; exec sleep 600", channels.back()));
  }
  std::this_thread::sleep_for(300ms);
  // The ring's storage is allocated whole but only the pages written become resident, so this figure
  // is everything a pane adds: registry entry, ring pages, queue, two thread stacks, task.
  double per_pane = (resident_kib() - before) / sizes.idle_panes;
  figure("pane_idle_rss_per_pane", per_pane, "KiB");
  figure("pane_idle_threads_per_pane", static_cast<double>(thread_count() - threads_before) / sizes.idle_panes,
         "threads");
  for (const auto& pane : panes) backend.handle(pane).kill();
}

void flood(Backend& backend, const Sizes& sizes) {
  std::vector<std::pair<std::string, std::shared_ptr<CountingChannel>>> echoes;
  for (int i = 0; i < 4; ++i) {
    auto channel = std::make_shared<CountingChannel>();
    echoes.emplace_back(backend.start(kEchoScript, channel), channel);
  }
  std::this_thread::sleep_for(100ms);
  double rss_before = resident_kib();
  auto flood_channel = std::make_shared<CountingChannel>();
  auto flooding = backend.start(flood_script(sizes.flood_bytes), flood_channel);

  std::atomic<bool> flooding_done{false};
  std::atomic<double> rss_peak{rss_before};
  std::thread sampler([&] {
    while (!flooding_done) {
      rss_peak = std::max(rss_peak.load(), resident_kib());
      std::this_thread::sleep_for(10ms);
    }
  });
  std::vector<double> micros;
  std::mutex micros_lock;
  std::vector<std::thread> typists;
  for (auto& [pane, channel] : echoes) {
    typists.emplace_back([&, pane = pane, channel = channel] {
      auto samples = round_trips(backend, pane, *channel, sizes.round_trips / 4);
      std::lock_guard lock(micros_lock);
      micros.insert(micros.end(), samples.begin(), samples.end());
    });
  }
  for (auto& typist : typists) typist.join();
  const bool still_flooding = flood_channel->total() < sizes.flood_bytes;
  std::sort(micros.begin(), micros.end());
  figure("pane_flood_input_latency_p99", percentile(micros, 0.99) / 1000, "ms");
  figure("pane_flood_still_flooding_after_typing", still_flooding ? 1 : 0, "bool");
  backend.handle(flooding).kill();
  flooding_done = true;
  sampler.join();
  figure("pane_flood_rss_growth", (rss_peak - rss_before) / 1024.0, "MiB");
  for (auto& [pane, channel] : echoes) backend.handle(pane).kill();
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const Sizes& sizes = short_mode ? kShort : kFull;
  Backend backend;
  throughput(backend, sizes);
  input_latency(backend, sizes);
  idle_memory(backend, sizes);
  flood(backend, sizes);
  backend.app->wait_exits(backend.started);
  return 0;
}
