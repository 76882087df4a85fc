// A live back end for pane tests: a real store in a temp folder, a real runtime, real login shells on
// real terminals running the stand-in agent, and recording fakes of the two shell seams (events to the
// windows, output channels to a page).
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/workspace_manager.h"
#include "desktop/dispatch/dispatcher.h"
#include "desktop/app/init_state.h"
#include "desktop/panes/pane_registry.h"
#include "desktop/panes/pane_spawn.h"
#include "pty/pty_test_support.h"

namespace desktop::testing {

using namespace std::chrono_literals;
using pty::testing::kPatience;

struct Event {
  std::string name;
  Json payload;
};

class RecordingApp : public platform::AppHandle {
 public:
  void emit(const std::string& event, const Json& payload) noexcept override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(Event{event, payload});
    }
    changed_.notify_all();
  }
  std::optional<std::vector<std::uint8_t>> clipboard_image_png() override { return std::nullopt; }

  std::vector<Event> events_named(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<Event> found;
    for (const auto& event : events_) {
      if (event.name == name) found.push_back(event);
    }
    return found;
  }
  std::vector<Event> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until `count` events of that name have arrived; true when they did.
  bool wait_for(const std::string& name, std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      std::size_t seen = 0;
      for (const auto& event : events_) seen += event.name == name;
      return seen >= count;
    });
  }
  // Waits for a status event of the pane carrying `status`.
  bool wait_for_status(const std::string& pane_id, std::string_view status) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      for (const auto& event : events_) {
        if (event.name == status_event_name(pane_id) && event.payload["status"] == status) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

class RecordingChannel : public platform::ByteChannel {
 public:
  explicit RecordingChannel(std::uint32_t id, bool broken = false) : id_(id), broken_(broken) {}
  std::uint32_t id() const override { return id_; }
  bool send(std::span<const std::uint8_t> bytes) override {
    if (broken_) return false;
    {
      std::lock_guard lock(mutex_);
      messages_.emplace_back(bytes.begin(), bytes.end());
    }
    changed_.notify_all();
    return true;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& m : messages_) all.append(m.begin(), m.end());
    return all;
  }
  std::vector<std::vector<std::uint8_t>> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Waits until the text received holds `needle` at least `count` times.
  bool wait_for_text(const std::string& needle, std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      std::string all;
      for (const auto& m : messages_) all.append(m.begin(), m.end());
      std::size_t seen = 0;
      for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++seen;
      return seen >= count;
    });
  }

 private:
  const std::uint32_t id_;
  const bool broken_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> messages_;
};

// Timings of the output task scaled down: the quiet rule's 3 s becomes 300 ms.
inline OutputTimings short_timings() { return OutputTimings{300ms, 300ms, 100ms}; }

class PaneTest : public ::testing::Test {
 protected:
  PaneTest()
      : state_(std::move(init_state_in(data_.path() / "data")).value()),
        app_(std::make_shared<RecordingApp>()),
        context_{*state_, runtime_, app_, "main"} {
    workspace_id_ = core::WorkspaceManager(*state_->pool).create("w", work_.path().string(), std::nullopt)->id;
  }

  ~PaneTest() override {
    // Every pane this test started ends before the runtime does.
    for (const auto& id : started_) {
      if (auto pane = state_->panes->find(id)) pane->pty.kill();
    }
    for (const auto& id : started_) EXPECT_TRUE(app_->wait_for(exit_event_name(id))) << "pane " << id << " never ended";
  }

  SpawnRequest request(std::vector<std::string> args, std::string cmd = "claude") {
    SpawnRequest r;
    r.workspace_id = workspace_id_;
    r.cmd = std::move(cmd);
    r.args = std::move(args);
    r.cwd = work_.path().string();
    return r;
  }

  core::Result<PaneInfo> spawn(SpawnRequest r, OutputTimings timings = short_timings()) {
    auto info = spawn_pane_with(context_, std::move(r), timings);
    if (info) started_.push_back(info->id);
    return info;
  }

  std::shared_ptr<PaneEntry> entry(const std::string& pane_id) {
    return state_->panes->find(pane_id);
  }

  bool registered(const std::string& pane_id) { return entry(pane_id) != nullptr; }

  // The output task removes its pane right after the exit event; waits for that.
  bool leaves_registry(const std::string& pane_id) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (registered(pane_id) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return !registered(pane_id);
  }

  pty::testing::AgentHome home_;
  pty::testing::TempDir data_;
  pty::testing::TempDir work_;
  Runtime runtime_{4, 4};
  std::shared_ptr<AppState> state_;
  std::shared_ptr<RecordingApp> app_;
  CommandContext context_;
  std::string workspace_id_;
  std::vector<std::string> started_;
};

}  // namespace desktop::testing
