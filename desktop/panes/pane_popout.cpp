#include "desktop/panes/pane_popout.h"

#include <exception>
#include <optional>
#include <shared_mutex>

namespace desktop {

void spawn_popout_closed_task(Runtime& runtime, std::shared_ptr<platform::AppHandle> app,
                              std::shared_ptr<PaneRegistry> registry, std::string pane_id) {
  runtime.spawn([app = std::move(app), registry = std::move(registry), pane_id = std::move(pane_id)] {
    announce_popout_closed(*app, *registry, pane_id);
  });
}

void announce_popout_closed(platform::AppHandle& app, PaneRegistry& registry, const std::string& pane_id) {
  std::optional<std::string> workspace_id;
  {
    std::shared_lock lock(registry.lock);
    auto found = registry.panes.find(pane_id);
    if (found != registry.panes.end()) workspace_id = found->second->workspace_id;
  }
  if (!workspace_id) return;
  nlohmann::ordered_json payload = {{"action", "return"}, {"paneId", pane_id}, {"workspaceId", *workspace_id}};
  try {
    app.emit("pane-popout-closed", payload);
  } catch (const std::exception&) {
    // Nobody to tell: the pane stays live either way.
  }
}

}  // namespace desktop
