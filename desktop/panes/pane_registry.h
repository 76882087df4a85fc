// The registry of live panes, shared by every pane command and each pane's output task, and the records
// it keeps per pane.
//
// Lock order (every user follows it): the registry's lock is taken before a pane's status lock or output
// lock; a pane's status lock and output lock are never held together; nobody waits for the registry while
// holding a pane lock. Writers of the registry: spawn_pane (insertion), the output task at exit,
// close_pane and delete_workspace (removal), resize_pty (the recorded size).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/agent_status.h"
#include "platform/ipc/ipc.h"
#include "pty/pty_handle.h"

namespace desktop {

// A pane's newest output, for replay into a terminal view that subscribes late and for saving. The
// storage is allocated once, when the pane is created; pages are only touched as output arrives.
class OutputRing {
 public:
  static constexpr std::size_t kCapacity = 131072;

  OutputRing();
  // Appends one batch, dropping the oldest kept bytes to make room; a batch of kCapacity bytes or more
  // leaves only its own last kCapacity bytes.
  void push(std::span<const std::uint8_t> bytes);
  // The kept bytes, oldest first.
  std::vector<std::uint8_t> snapshot_bytes() const;
  // Bytes ever pushed, including those no longer kept (wraps at 2^64).
  std::uint64_t total() const { return total_; }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t start_ = 0;  // index of the oldest kept byte
  std::size_t size_ = 0;
  std::uint64_t total_ = 0;
};

using OutputChannel = std::shared_ptr<platform::ByteChannel>;

// A pane's output side.
struct PaneOutput {
  OutputRing ring;
  std::vector<OutputChannel> subscribers;  // in the order they subscribed
  std::uint64_t persisted_total = 0;       // the ring's total when the output was last taken for saving
};

// A pane's status; held while its change is emitted, so a pane's status events leave in order.
struct StatusCell {
  std::mutex lock;
  core::AgentStatus status = core::AgentStatus::idle;  // guarded by lock
  // Statuses the agent's own hooks set (guarded by lock): the quiet rule leaves a `working` alone when a
  // hook set a status after the detector's last working report.
  std::uint64_t hook_sets = 0;
};

// Held only for short stretches without waiting for anything else.
struct OutputCell {
  std::mutex lock;
  PaneOutput output;  // guarded by lock
};

// One live pane.
struct PaneEntry {
  std::string workspace_id;
  std::string kind;                // the agent command
  std::optional<std::string> cwd;  // canonical working directory, when the pane was given one
  pty::PtyHandle pty;
  std::shared_ptr<StatusCell> status;
  std::shared_ptr<OutputCell> output;
  std::uint16_t rows = 0;  // as requested at spawn, then as recorded by each successful resize
  std::uint16_t cols = 0;
};

struct PaneRegistry {
  std::shared_mutex lock;
  std::unordered_map<std::string, std::shared_ptr<PaneEntry>> panes;  // guarded by `lock`
};

// A pane as spawn_pane and list_panes answer it.
struct PaneInfo {
  std::string id;
  std::string workspace_id;
  std::string kind;
  core::AgentStatus status = core::AgentStatus::idle;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
};

nlohmann::ordered_json to_json(const PaneInfo& info);

// Event payloads, keys in their fixed order.
nlohmann::ordered_json status_event(const std::string& pane_id, core::AgentStatus status);
nlohmann::ordered_json exit_event(const std::string& pane_id, std::int32_t exit_code);

inline std::string status_event_name(const std::string& pane_id) { return "agent://status/" + pane_id; }
inline std::string exit_event_name(const std::string& pane_id) { return "pty://exit/" + pane_id; }

}  // namespace desktop
