// Helpers for tests that run real children on real terminals.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "pty/output_queue.h"
#include "pty/pty_handle.h"

namespace pty::testing {

using namespace std::chrono_literals;

// A safety net against a hung child, never a wait a passing test sits through.
inline constexpr auto kPatience = 15s;

inline std::filesystem::path source_root() {
  return std::filesystem::path(__FILE__).parent_path().parent_path();
}

inline std::filesystem::path standin_agent() { return source_root() / "tests/fixtures/agents/standin-agent"; }

// Sets (or, with none, unsets) a variable of this process for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A home folder whose login shell finds the stand-in agent under every agent name.
class AgentHome {
 public:
  AgentHome() : home_var_("HOME", dir_.path().string()), shell_var_("SHELL", "/bin/bash") {
    auto bin = dir_.path() / ".local/bin";
    std::filesystem::create_directories(bin);
    for (const char* name : {"claude", "codex", "opencode", "pi"}) {
      std::filesystem::create_symlink(standin_agent(), bin / name);
    }
    // Login shells reset PATH from the system profile; a user's own profile puts ~/.local/bin back.
    std::ofstream(dir_.path() / ".bash_profile") << "PATH=\"$HOME/.local/bin:$PATH\"\nPS1='$ '\n";
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv home_var_;
  ScopedEnv shell_var_;
};

// Reads the queue until the output holds `needle` (or the queue closes); returns everything read.
inline std::string read_until(OutputReceiver& output, const std::string& needle) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (text.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (auto chunk = output.try_receive()) {
      text.append(chunk->begin(), chunk->end());
    } else if (output.closed()) {
      break;
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  return text;
}

// Reads until the queue closes; returns everything read.
inline std::string read_to_end(OutputReceiver& output) { return read_until(output, std::string(1, '\0') + "never"); }

inline std::optional<std::int32_t> wait_exit(const PtyHandle& handle) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto code = handle.poll_exit()) return code;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

// True while the process exists and is not a zombie.
inline bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

// Waits until none of the processes is alive; true when that happened.
template <class Pids>
bool all_gone(const Pids& pids) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    bool any = false;
    for (pid_t pid : pids) any = any || alive(pid);
    if (!any) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

inline std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Waits until this process runs `expected` threads (detached threads end a moment after their work).
inline bool settles_at_threads(std::size_t expected) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (thread_count() != expected && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  return thread_count() == expected;
}

// The thread count once it has stopped changing (threads of ended children finish a moment later).
inline std::size_t stable_thread_count() {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::size_t last = thread_count();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    std::size_t now = thread_count();
    if (now == last) return now;
    last = now;
  }
  return last;
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace pty::testing
