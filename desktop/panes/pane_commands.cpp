#include "desktop/panes/pane_commands.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/workspace_manager.h"
#include "desktop/panes/pane_input.h"
#include "desktop/panes/pane_registry.h"
#include "desktop/panes/pane_spawn.h"

namespace desktop {
namespace {

// The entry of a live pane; the caller holds the registry lock.
std::shared_ptr<PaneEntry> find_pane(PaneRegistry& registry, const std::string& pane_id) {
  auto found = registry.panes.find(pane_id);
  return found == registry.panes.end() ? nullptr : found->second;
}

}  // namespace

void register_pane_commands(CommandRegistry& registry) {
  registry.add("spawn_pane", Mode::async,
               {"workspaceId", "cmd", "args", "cwd", "rows", "cols", "agentName", "env", "secure", "paneId",
                "graphEnabled", "setupRepo"},
               &spawn_pane);
  registry.add("subscribe_pane_output", Mode::async, {"paneId", "channel", "replay"}, &subscribe_pane_output);
  registry.add("unsubscribe_pane_output", Mode::async, {"paneId", "channelId"}, &unsubscribe_pane_output);
  registry.add("list_panes", Mode::async, {}, &list_panes);
  registry.add("send_input", Mode::async_ordered, {"paneId", "data"}, &send_input);
  registry.add("resize_pty", Mode::async_ordered, {"paneId", "rows", "cols"}, &resize_pty);
  registry.add("close_pane", Mode::async, {"paneId"}, &close_pane);
  registry.add("ack_pane_attention", Mode::async, {"paneId"}, &ack_pane_attention);
}

CommandResult subscribe_pane_output(CommandContext& context, std::string pane_id, Channel channel, bool replay) {
  PaneRegistry& registry = *context.state.panes;
  std::shared_lock registry_lock(registry.lock);
  auto pane = find_pane(registry, pane_id);
  if (!pane) return core::fail("pane not found");
  // Replay and registration under one hold of the output lock: the channel gets every byte exactly once.
  std::lock_guard output_lock(pane->output->lock);
  PaneOutput& output = pane->output->output;
  if (replay && output.ring.size() > 0) {
    auto replayed = output.ring.snapshot_bytes();
    if (!channel->send(replayed)) return core::fail("failed to send the pane's output: the channel is closed");
  }
  output.subscribers.push_back(channel);
  return Json(channel->id());
}

CommandResult unsubscribe_pane_output(CommandContext& context, std::string pane_id, std::uint32_t channel_id) {
  PaneRegistry& registry = *context.state.panes;
  std::shared_lock registry_lock(registry.lock);
  auto pane = find_pane(registry, pane_id);
  if (!pane) return Json(nullptr);
  std::lock_guard output_lock(pane->output->lock);
  auto& subscribers = pane->output->output.subscribers;
  subscribers.erase(std::remove_if(subscribers.begin(), subscribers.end(),
                                   [&](const OutputChannel& channel) { return channel->id() == channel_id; }),
                    subscribers.end());
  return Json(nullptr);
}

CommandResult list_panes(CommandContext& context) {
  PaneRegistry& registry = *context.state.panes;
  Json answer = Json::array();
  std::shared_lock registry_lock(registry.lock);
  for (const auto& [pane_id, pane] : registry.panes) {
    core::AgentStatus status;
    {
      std::lock_guard status_lock(pane->status->lock);
      status = pane->status->status;
    }
    answer.push_back(to_json(PaneInfo{pane_id, pane->workspace_id, pane->kind, status, pane->rows, pane->cols}));
  }
  return answer;
}

CommandResult send_input(CommandContext& context, std::string pane_id, Bytes data) {
  QV_TRY_VOID(write_to_pane(context, pane_id, std::move(data)));
  return Json(nullptr);
}

CommandResult resize_pty(CommandContext& context, std::string pane_id, std::uint16_t rows, std::uint16_t cols) {
  rows = std::max(rows, kMinRows);
  cols = std::max(cols, kMinCols);
  PaneRegistry& registry = *context.state.panes;
  {
    std::shared_lock registry_lock(registry.lock);
    auto pane = find_pane(registry, pane_id);
    if (!pane) return core::fail("pane not found");
    QV_TRY_VOID(pane->pty.resize(rows, cols));
  }
  std::unique_lock registry_lock(registry.lock);
  if (auto pane = find_pane(registry, pane_id)) {
    pane->rows = rows;
    pane->cols = cols;
  }
  return Json(nullptr);
}

CommandResult close_pane(CommandContext& context, std::string pane_id) {
  {
    PaneRegistry& registry = *context.state.panes;
    std::unique_lock registry_lock(registry.lock);
    auto found = registry.panes.find(pane_id);
    if (found != registry.panes.end()) {
      found->second->pty.kill();
      registry.panes.erase(found);
    }
  }
  // The saved output goes with the pane; a failure here leaves only an old row that ages out.
  (void)core::WorkspaceManager(*context.state.pool).delete_pane_buffer(pane_id);
  return Json(nullptr);
}

CommandResult ack_pane_attention(CommandContext& context, std::string pane_id) {
  PaneRegistry& registry = *context.state.panes;
  std::shared_lock registry_lock(registry.lock);
  auto pane = find_pane(registry, pane_id);
  if (!pane) return Json(nullptr);
  std::lock_guard status_lock(pane->status->lock);
  if (pane->status->status != core::AgentStatus::awaiting_input) return Json(nullptr);
  pane->status->status = core::AgentStatus::idle;
  try {
    context.app->emit(status_event_name(pane_id), status_event(pane_id, core::AgentStatus::idle));
  } catch (const std::exception&) {
    // The status changed whether or not a window heard of it.
  }
  return Json(nullptr);
}

void kill_workspace_panes(PaneRegistry& registry, const std::string& workspace_id) {
  std::unique_lock registry_lock(registry.lock);
  for (auto it = registry.panes.begin(); it != registry.panes.end();) {
    if (it->second->workspace_id == workspace_id) {
      it->second->pty.kill();
      it = registry.panes.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace desktop
