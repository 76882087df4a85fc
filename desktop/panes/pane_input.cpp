/*
 * Splits typing into two steps: the pane is looked up at once, so an unknown id fails before a job
 * is queued, and the write runs later.
 */
#include "desktop/panes/pane_input.h"

#include "desktop/panes/pane_registry.h"

namespace desktop {

core::Result<PaneWrite> pane_write(PaneRegistry& registry, const std::string& pane_id, std::vector<std::uint8_t> bytes) {
  auto pane = registry.find(pane_id);
  if (!pane) return core::fail("pane not found", core::ErrorKind::not_found);
  // The job owns the bytes and a copy of the terminal handle, so it doesn't need the registry
  // entry when it runs.
  return PaneWrite([pty = pane->pty, bytes = std::move(bytes)] { return pty.send_input(bytes); });
}

CommandReply write_to_pane(CommandContext& context, const std::string& pane_id, std::vector<std::uint8_t> bytes) {
  QV_TRY(PaneWrite write, pane_write(*context.state.panes, pane_id, std::move(bytes)));
  return answer_from_blocking_pool([write = std::move(write)]() -> CommandResult {
    QV_TRY_VOID(write());
    return Json(nullptr);
  });
}

}  // namespace desktop
