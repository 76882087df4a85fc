/*
 * Tells the windows that a pane's pop-out has closed, provided the pane is still registered.
 */
#include "desktop/panes/pane_popout.h"

#include <optional>
#include <shared_mutex>

namespace desktop {

void spawn_popout_closed_task(Runtime& runtime, std::shared_ptr<platform::AppHandle> app,
                              std::shared_ptr<PaneRegistry> registry, std::string pane_id) {
  // The task owns its captures, since it may run after the caller has returned.
  runtime.spawn([app = std::move(app), registry = std::move(registry), pane_id = std::move(pane_id)] {
    announce_popout_closed(*app, *registry, pane_id);
  });
}

void announce_popout_closed(platform::AppHandle& app, PaneRegistry& registry, const std::string& pane_id) {
  // find releases the registry's lock before returning, so emit runs without it.
  auto pane = registry.find(pane_id);
  if (!pane) return;
  app.emit("pane-popout-closed", {{"action", "return"}, {"paneId", pane_id}, {"workspaceId", pane->workspace_id}});
}

}  // namespace desktop
