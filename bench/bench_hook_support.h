// Shared by the hook benchmarks: a window stand-in that notes when each event arrives, and a pane in the
// real registry for the hook lines to name.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/panes/pane_registry.h"
#include "platform/ipc/ipc.h"

namespace bench {

using Clock = std::chrono::steady_clock;

class TimingApp : public platform::AppHandle {
 public:
  void emit(const std::string& event, const platform::Json&) noexcept override {
    std::lock_guard lock(mutex_);
    if (event.starts_with("agent://status/")) {
      ++statuses_;
      last_status_ = Clock::now();
      changed_.notify_all();
    }
  }
  std::optional<std::vector<std::uint8_t>> clipboard_image_png() override { return std::nullopt; }

  std::size_t statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  // Waits for the status event after the first `seen`; the time it arrived.
  std::optional<Clock::time_point> wait_status_after(std::size_t seen, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, patience, [&] { return statuses_ > seen; })) return std::nullopt;
    return last_status_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t statuses_ = 0;
  Clock::time_point last_status_;
};

// A registry holding one pane, "bench-pane", whose terminal is never used.
inline std::shared_ptr<desktop::PaneRegistry> registry_with_pane() {
  auto registry = std::make_shared<desktop::PaneRegistry>();
  registry->insert_unique("bench-pane", std::make_shared<desktop::PaneEntry>(desktop::PaneEntry{
      "bench-workspace", "claude", std::nullopt, pty::PtyHandle(nullptr), std::make_shared<desktop::StatusCell>(),
      std::make_shared<desktop::OutputCell>(), 24, 80}));
  return registry;
}

inline std::string hook_line(std::string_view event) {
  return R"({"time":1750000000,"agent":"claude","event":")" + std::string(event) + R"(","pane_id":"bench-pane"})" "\n";
}

inline std::filesystem::path temp_folder(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  return ::mkdtemp(pattern.data());
}

inline void append(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

inline bool short_mode(int argc, char** argv) { return argc > 1 && std::string(argv[1]) == "--short"; }

}  // namespace bench
