// The shell's page <-> back-end costs, measured in the real web view on a private display:
//   invoke round trip page -> C++ -> page over 2000 calls of a command that answers at once: the mean,
//   and p50 and p99 over groups of 10 calls (the page's clock is too coarse for single calls)
//   channel throughput for 64 KiB messages, with their order checked on arrival.
//
// The executable plays both parts: run plainly it starts Xvfb and WebKitWebDriver, which start it
// again with --automation as the application whose shell is measured.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "platform/shell/config.h"
#include "platform/shell/shell.h"

namespace {

constexpr std::size_t kMessageBytes = 64 * 1024;

// The application side: a shell whose only commands are the two the measurements need.
int serve() {
  auto config = platform::build_app_config();
  if (!config) return 1;
  platform::ShellHooks hooks;
  hooks.dispatch = [](platform::Invocation call) {
    if (call.command == "bench_echo") {
      call.responder->resolve(call.args);
      return true;
    }
    if (call.command != "bench_stream") return false;
    auto channel = call.resolve_channel(call.args.value("channel", platform::Json()));
    std::size_t count = call.args.value("count", 0u);
    if (!channel) {
      call.responder->reject("no channel");
      return true;
    }
    std::thread([channel, count, responder = call.responder] {
      std::vector<std::uint8_t> message(kMessageBytes, 0x5a);
      for (std::uint32_t index = 0; index < count; ++index) {
        std::memcpy(message.data(), &index, sizeof index);  // the page checks the order by this
        channel->send(message);
      }
      responder->resolve(count);
    }).detach();
    return true;
  };
  platform::ShellOptions options;
  options.automation = true;
  return platform::run_shell(*config, std::move(hooks), options) ? 0 : 1;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

int measure(bool short_mode) {
  e2e::AppOptions options;
  options.binary = std::filesystem::read_symlink("/proc/self/exe");
  e2e::App app(options);

  constexpr int kCalls = 2000;
  e2e::Json durations = app.execute_async(R"JS(
    const [calls, done] = arguments;
    const ipc = window.__QUORVANE_IPC__;
    (async () => {
      for (let i = 0; i < 100; i++) await ipc.invoke("bench_echo", {});  // warm up
      // The page's clock ticks in whole milliseconds here, so each sample is the mean of a group.
      const times = [];
      const total = performance.now();
      for (let group = 0; group < calls / 10; group++) {
        const start = performance.now();
        for (let i = 0; i < 10; i++) await ipc.invoke("bench_echo", { i });
        times.push((performance.now() - start) / 10);
      }
      done({ times, mean: (performance.now() - total) / calls });
    })();
  )JS",
                                          e2e::Json::array({kCalls}));
  auto times = durations["times"].get<std::vector<double>>();
  std::printf("invoke_round_trip_mean: %.3f ms\n", durations["mean"].get<double>());
  std::printf("invoke_round_trip_p50: %.3f ms\n", percentile(times, 0.50));
  std::printf("invoke_round_trip_p99: %.3f ms\n", percentile(times, 0.99));

  int messages = short_mode ? 512 : 4096;  // 32 MiB or 256 MiB
  e2e::Json stream = app.execute_async(R"JS(
    const [count, size, done] = arguments;
    const ipc = window.__QUORVANE_IPC__;
    const channel = new ipc.Channel();
    let received = 0, bytes = 0, ordered = true;
    const start = performance.now();
    channel.onmessage = (message) => {
      const index = new DataView(message.buffer, message.byteOffset, 4).getUint32(0, true);
      if (index !== received || message.length !== size) ordered = false;
      received += 1;
      bytes += message.length;
      if (received === count) done({ ms: performance.now() - start, bytes, ordered });
    };
    ipc.invoke("bench_stream", { channel, count }).catch((error) => done({ error: String(error) }));
  )JS",
                                       e2e::Json::array({messages, kMessageBytes}));
  if (stream.contains("error")) {
    std::fprintf(stderr, "channel stream failed: %s\n", stream.dump().c_str());
    return 1;
  }
  double seconds = stream["ms"].get<double>() / 1000.0;
  std::printf("channel_throughput_64k: %.1f MB/s\n", stream["bytes"].get<double>() / 1e6 / seconds);
  std::printf("channel_messages_in_order: %d bool\n", stream["ordered"].get<bool>() ? 1 : 0);
  return stream["ordered"].get<bool>() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false, short_mode = false;
  for (int i = 1; i < argc; ++i) {
    automation = automation || std::strcmp(argv[i], "--automation") == 0;
    short_mode = short_mode || std::strcmp(argv[i], "--short") == 0;
  }
  if (automation) return serve();
  try {
    return measure(short_mode);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_shell: %s\n", failure.what());
    return 1;
  }
}
