/*
 * Registers the pane commands and carries out those that act on panes already running. Some look a
 * pane up in the shared registry and work on the entry they get; subscribing and listing work
 * inside a visit of the registry. Output and status each have their own lock, taken after the
 * registry's, so don't call the registry while holding one. An unknown pane is an error for
 * subscribing, typing and resizing, but a plain null for unsubscribing, closing and acknowledging,
 * which may thus be repeated.
 */
#include "desktop/panes/pane_commands.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/workspace_manager.h"
#include "desktop/panes/pane_input.h"
#include "desktop/panes/pane_registry.h"
#include "desktop/panes/pane_spawn.h"

namespace desktop {

void register_pane_commands(CommandRegistry& registry) {
  registry.add("spawn_pane", Mode::async,
               {"workspaceId", "cmd", "args", "cwd", "rows", "cols", "agentName", "env", "secure", "paneId",
                "graphEnabled", "setupRepo"},
               &spawn_pane);
  registry.add("subscribe_pane_output", Mode::async, {"paneId", "channel", "replay"}, &subscribe_pane_output);
  registry.add("unsubscribe_pane_output", Mode::async, {"paneId", "channelId"}, &unsubscribe_pane_output);
  registry.add("list_panes", Mode::async, {}, &list_panes);
  // Ordered mode matters here: two writes to one pane that swapped places would scramble the typed
  // text.
  registry.add("send_input", Mode::async_ordered, {"paneId", "data"}, &send_input);
  registry.add("resize_pty", Mode::async_ordered, {"paneId", "rows", "cols"}, &resize_pty);
  registry.add("close_pane", Mode::async, {"paneId"}, &close_pane);
  registry.add("ack_pane_attention", Mode::async, {"paneId"}, &ack_pane_attention);
}

CommandResult subscribe_pane_output(CommandContext& context, std::string pane_id, Channel channel, bool replay) {
  bool sent = true;
  const bool live = context.state.panes->visit(pane_id, [&](const std::string&, const PaneEntry& pane) {
    // Replay and registration under one hold of the output lock: the channel gets every byte exactly once.
    std::lock_guard output_lock(pane.output->lock);
    PaneOutput& output = pane.output->output;
    // Without replay, or with an empty ring, nothing is sent and `sent` stays true, so the channel
    // is registered without being tried.
    if (replay && output.ring.size() > 0) sent = channel->send(output.ring.snapshot_bytes());
    if (sent) output.subscribers.push_back(channel);
  });
  // Checked first, because for an unknown pane the visitor never ran and `sent` is still true.
  if (!live) return core::fail("pane not found", core::ErrorKind::not_found);
  if (!sent) return core::fail("failed to send the pane's output: the channel is closed");
  return Json(channel->id());
}

CommandResult unsubscribe_pane_output(CommandContext& context, std::string pane_id, std::uint32_t channel_id) {
  auto pane = context.state.panes->find(pane_id);
  if (!pane) return Json(nullptr);
  std::lock_guard output_lock(pane->output->lock);
  auto& subscribers = pane->output->output.subscribers;
  // Removes each entry with this id, so a channel subscribed twice is gone after one call.
  subscribers.erase(std::remove_if(subscribers.begin(), subscribers.end(),
                                   [&](const OutputChannel& channel) { return channel->id() == channel_id; }),
                    subscribers.end());
  return Json(nullptr);
}

CommandResult list_panes(CommandContext& context) {
  Json answer = Json::array();
  context.state.panes->for_each([&](const std::string& pane_id, const PaneEntry& pane) {
    core::AgentStatus status;
    {
      std::lock_guard status_lock(pane.status->lock);
      status = pane.status->status;
    }
    answer.push_back(to_json(PaneInfo{pane_id, pane.workspace_id, pane.kind, status, pane.rows, pane.cols}));
  });
  return answer;
}

CommandReply send_input(CommandContext& context, std::string pane_id, Bytes data) {
  return write_to_pane(context, pane_id, std::move(data));
}

CommandResult resize_pty(CommandContext& context, std::string pane_id, std::uint16_t rows, std::uint16_t cols) {
  // Sizes are raised before use, so terminal and registry get the same values: 0 rows and 10
  // columns become 4 and 20.
  rows = std::max(rows, kMinRows);
  cols = std::max(cols, kMinCols);
  auto pane = context.state.panes->find(pane_id);
  if (!pane) return core::fail("pane not found", core::ErrorKind::not_found);
  // The terminal goes first: if it refuses the size, the command returns here and list_panes keeps
  // reporting the old one.
  QV_TRY_VOID(pane->pty.resize(rows, cols));
  context.state.panes->record_size(pane_id, rows, cols);
  return Json(nullptr);
}

CommandResult close_pane(CommandContext& context, std::string pane_id) {
  // The pane leaves the registry before its process is killed, so later lookups no longer find it.
  // A second close skips this step but still deletes the saved row.
  if (auto pane = context.state.panes->remove(pane_id)) pane->pty.kill();
  // The saved output goes with the pane; a failure here leaves only an old row that ages out.
  (void)core::WorkspaceManager(*context.state.pool).delete_pane_buffer(pane_id);
  return Json(nullptr);
}

CommandResult ack_pane_attention(CommandContext& context, std::string pane_id) {
  auto pane = context.state.panes->find(pane_id);
  if (!pane) return Json(nullptr);
  std::lock_guard status_lock(pane->status->lock);
  // Only a waiting pane is changed, so a late acknowledgement can't overwrite a status that has
  // moved on.
  if (pane->status->status != core::AgentStatus::awaiting_input) return Json(nullptr);
  pane->status->status = core::AgentStatus::idle;
  // Emitted with the status lock still held, so no other change made under that lock comes between
  // the new status and its event.
  context.app->emit(status_event_name(pane_id), status_event(pane_id, core::AgentStatus::idle));
  return Json(nullptr);
}

void kill_workspace_panes(PaneRegistry& registry, const std::string& workspace_id) {
  for (const auto& pane : registry.remove_workspace(workspace_id)) pane->pty.kill();
}

}  // namespace desktop
