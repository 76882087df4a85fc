// The hook event watcher: follows ~/.quorvane/hooks.jsonl, where the status hooks append one JSON line
// per agent lifecycle event, sets the named pane's status from each new line and forwards every line that
// parses to the windows as "hook://event".
//
// The file is followed by device and inode, so each line is handled once: after a rotation the old file's
// last lines are read, then the new file from its start; a file replaced, truncated, or truncated and
// regrown past the old offset is read again from its start. The watcher never truncates, replaces or
// recreates the file (secure panes bind-mount it). Lines are untrusted: a bad line is skipped and counted,
// and the counts (never the content) are logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/agent_status.h"
#include "desktop/panes/pane_registry.h"
#include "platform/ipc/ipc.h"

namespace desktop::hooks {

inline constexpr std::size_t kHookLineLimit = 64u << 10;
inline constexpr int kHookNestingLimit = 64;
inline constexpr std::size_t kForwardsPerPass = 1000;

// The status a hook event sets, if any.
std::optional<core::AgentStatus> status_for_event(std::string_view event);

// What one pass saw, beyond the lines it handled.
struct PassCounts {
  std::size_t lines = 0;        // complete lines consumed
  std::size_t bad = 0;          // invalid UTF-8, blank, not JSON, too deep or too long
  std::size_t unmatched = 0;    // unknown event or pane, or members that are not text
  std::size_t unforwarded = 0;  // parsed lines beyond the pass's forwarding limit
};

class HookWatcher {
 public:
  HookWatcher(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<PaneRegistry> panes,
              std::filesystem::path file, std::chrono::milliseconds interval = std::chrono::milliseconds(800));
  ~HookWatcher();  // stops the thread and waits for it

  HookWatcher(const HookWatcher&) = delete;
  HookWatcher& operator=(const HookWatcher&) = delete;

  // Creates the file when it is missing, takes its current end as the starting point and starts the
  // thread, whose passes come `interval` apart.
  void start();

  // The start step and one pass without the thread, for tests and benchmarks.
  void open_at_end();
  PassCounts pass();

 private:
  struct Followed;

  void run(std::stop_token stop);
  void follow_current_file(PassCounts& counts);
  void read_new_lines(PassCounts& counts, bool whole_tail);
  void handle_line(std::string_view line, PassCounts& counts);
  void apply_hook_status(const std::string& pane_id, core::AgentStatus status, PassCounts& counts);

  std::shared_ptr<platform::AppHandle> app_;
  std::shared_ptr<PaneRegistry> panes_;
  const std::filesystem::path file_;
  const std::chrono::milliseconds interval_;

  // Touched only by the pass in progress.
  std::unique_ptr<Followed> followed_;
  std::size_t forwarded_in_pass_ = 0;

  std::mutex wake_lock_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

// Starts the watcher of ~/.quorvane/hooks.jsonl for the life of the process.
void spawn_watcher(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<PaneRegistry> panes);

}  // namespace desktop::hooks
