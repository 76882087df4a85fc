// A big paste through the command edge. Every figure is printed as "name: value unit".
//
//   bench_input           an 8 MiB paste
//   bench_input --short   the same (it takes well under a second)
//
// The paste goes the whole way page calls go in the program: the invoke message texts as the page sends
// them (1 MiB pieces as Base64), the message reader, the real dispatcher and send_input, into a pane
// whose terminal is raw and whose child copies what it reads to a file. The time runs from the first
// message to the last byte in that file; the bytes are then compared, in order. Memory is the process's
// peak resident size over its size before the paste, and what it still holds once the paste is done.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "desktop/app/app_state.h"
#include "desktop/dispatch/dispatch_test_support.h"
#include "desktop/dispatch/dispatcher.h"
#include "desktop/panes/pane_commands.h"
#include "desktop/panes/pane_registry.h"
#include "platform/shell/invoke_message.h"
#include "pty/pty_handle.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPasteBytes = 8u << 20;
constexpr std::size_t kPieceBytes = 1u << 20;  // as the page's sendInput splits a paste

void figure(const char* name, double value, const char* unit) { std::printf("%s: %.3f %s\n", name, value, unit); }

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_input: %s\n", why.c_str());
  std::exit(1);
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// Starts the peak resident size again from the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string paste_text() {
  std::string text;
  text.reserve(kPasteBytes);
  for (std::size_t line = 0; text.size() < kPasteBytes; ++line) {
    text += "line " + std::to_string(line) + " of a long paste: the quick brown fox jumps over the lazy dog\n";
  }
  text.resize(kPasteBytes);
  return text;
}

}  // namespace

int main() {
  // As the program does (desktop/app/main.cpp).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("quorvane-bench-input-" + std::to_string(::getpid()));

  desktop::Runtime runtime(4, 4);
  auto state = std::make_shared<desktop::AppState>(
      desktop::AppState{nullptr, std::make_shared<desktop::PaneRegistry>(), nullptr, {}});
  desktop::CommandRegistry registry;
  desktop::register_pane_commands(registry);

  pty::PtyCommand command("/bin/sh");
  command.args = {"-c", "stty raw -echo && exec cat > '" + out.string() + "'"};
  auto spawned = pty::spawn_pty_child(command, 50, 200, std::nullopt, std::nullopt);
  if (!spawned) fail("spawn failed: " + spawned.error().message);
  auto entry = std::make_shared<desktop::PaneEntry>(desktop::PaneEntry{
      "bench", "claude", std::nullopt, spawned->handle, std::make_shared<desktop::StatusCell>(),
      std::make_shared<desktop::OutputCell>(), 50, 200});
  state->panes->insert_unique("paste", entry);
  std::this_thread::sleep_for(200ms);  // until stty has run

  const std::string paste = paste_text();
  const double before = status_mib("VmRSS");
  reset_peak();

  // The page sends a long paste in pieces, one call each; the shell hands each message text over as it
  // arrives and frees it once read.
  const auto started = Clock::now();
  desktop::Dispatcher dispatcher(registry, runtime, state);
  std::vector<std::shared_ptr<desktop::testing::RecordingResponder>> answers;
  for (std::size_t at = 0; at < paste.size(); at += kPieceBytes) {
    const std::string piece = paste.substr(at, kPieceBytes);
    auto parsed = platform::parse_invoke_message(R"({"cmd":"send_input","args":{"paneId":"paste","data":")" +
                                                 core::encode_base64(piece) + R"("}})");
    if (!parsed) fail(parsed.error().message);
    answers.push_back(std::make_shared<desktop::testing::RecordingResponder>());
    dispatcher.dispatch(platform::Invocation{parsed->command, std::move(parsed->args), "main", nullptr, answers.back(), {}});
  }
  for (const auto& responder : answers) {
    responder->wait();
    if (responder->error) fail("send_input failed: " + *responder->error);
  }
  std::error_code error;
  while (std::filesystem::file_size(out, error) < kPasteBytes) {
    if (Clock::now() - started > 60s) fail("the paste never arrived whole");
    std::this_thread::sleep_for(1ms);
  }
  const double elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  const double peak = status_mib("VmHWM") - before;
  std::this_thread::sleep_for(100ms);
  const double held = status_mib("VmRSS") - before;

  std::ifstream written(out, std::ios::binary);
  const std::string arrived((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  spawned->handle.kill();
  std::filesystem::remove(out, error);
  if (arrived != paste) fail("the paste arrived changed or out of order");

  figure("send_input_8mib_ms", elapsed_ms, "ms");
  figure("send_input_8mib_peak_mib", peak, "MiB");
  figure("send_input_8mib_held_after_mib", held, "MiB");
  return 0;
}
