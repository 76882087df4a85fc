// The registry of live panes, shared by every pane command and each pane's output task, and the records
// it keeps per pane.
//
// Lock order (every user follows it): the registry's lock is taken before a pane's status lock or output
// lock; a pane's status lock and output lock are never held together; nobody waits for the registry while
// holding a pane lock. The registry's lock lives inside the registry: its visitors run under it (shared)
// and may take one pane lock, but never call the registry. Writers of the registry: spawn_pane
// (insertion), the output task at exit, close_pane and delete_workspace (removal), resize_pty (the
// recorded size).
#pragma once

#include <cstdint>
#include <functional>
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

// The live panes by id. Thread-safe.
class PaneRegistry {
 public:
  using Visitor = std::function<void(const std::string& pane_id, const PaneEntry& pane)>;

  // The live pane, or null. Its recorded size is read through `visit` or `for_each`.
  std::shared_ptr<PaneEntry> find(const std::string& pane_id) const;
  // Calls `visit` with the live pane under the registry's lock; false, calling nothing, when there is none.
  bool visit(const std::string& pane_id, const Visitor& visit) const;
  // Calls `visit` with every live pane, under the registry's lock.
  void for_each(const Visitor& visit) const;
  std::size_t size() const;

  // Adds the pane; false, changing nothing, when a pane of that id is already live.
  bool insert_unique(const std::string& pane_id, std::shared_ptr<PaneEntry> pane);
  // Removes and answers the live pane; null when there was none.
  std::shared_ptr<PaneEntry> remove(const std::string& pane_id);
  // Removes the pane only while it is the one whose output lands in `output`, so a pane's ending never
  // removes a newer pane started under its id; true when it removed it.
  bool remove_if_same(const std::string& pane_id, const std::shared_ptr<OutputCell>& output);
  // Removes and answers every live pane of the workspace.
  std::vector<std::shared_ptr<PaneEntry>> remove_workspace(const std::string& workspace_id);
  // Records the pane's size after a successful resize; nothing when it is no longer live.
  void record_size(const std::string& pane_id, std::uint16_t rows, std::uint16_t cols);

 private:
  mutable std::shared_mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<PaneEntry>> panes_;  // guarded by lock_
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
