// The back end's part in pop-out pane windows: when a pop-out window is destroyed while its pane is
// still live, every window hears "pane-popout-closed" so the main window folds the pane back.
#pragma once

#include <memory>
#include <string>

#include "desktop/panes/pane_registry.h"
#include "desktop/dispatch/runtime.h"
#include "platform/ipc/ipc.h"

namespace desktop {

// Starts the task on the runtime and returns at once. Nothing is sent for a pane that is no longer
// live (or never was, such as the empty id of a window labelled exactly "pane-").
void spawn_popout_closed_task(Runtime& runtime, std::shared_ptr<platform::AppHandle> app,
                              std::shared_ptr<PaneRegistry> registry, std::string pane_id);

// The task's body, run where it is called.
void announce_popout_closed(platform::AppHandle& app, PaneRegistry& registry, const std::string& pane_id);

}  // namespace desktop
