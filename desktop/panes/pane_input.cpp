#include "desktop/panes/pane_input.h"

#include <exception>
#include <mutex>
#include <shared_mutex>

#include "desktop/panes/pane_registry.h"

namespace desktop {

core::Result<> write_to_pane(CommandContext& context, const std::string& pane_id, std::vector<std::uint8_t> bytes) {
  std::optional<pty::PtyHandle> handle;
  {
    std::shared_lock lock(context.state.panes->lock);
    auto found = context.state.panes->panes.find(pane_id);
    if (found == context.state.panes->panes.end()) return core::fail("pane not found");
    handle = found->second->pty;
  }
  try {
    return context.runtime.run_blocking(
        [handle = *handle, bytes = std::move(bytes)]() { return handle.send_input(bytes); });
  } catch (const std::exception& fault) {
    return core::fail(std::string("pane write task failed: ") + fault.what());
  }
}

}  // namespace desktop
