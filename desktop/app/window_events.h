// The window-event and menu-event handlers: a destroyed pop-out pane window gives its pane back to the
// workspace; the Settings menu item becomes the event "menu://settings".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "desktop/app/app_state.h"
#include "desktop/dispatch/runtime.h"
#include "platform/ipc/ipc.h"
#include "platform/shell/shell.h"

namespace desktop {

// The pane id of a destroyed pop-out window ("pane-" + id, compared byte for byte); none for every
// other event or window. The id is empty for a window labelled exactly "pane-".
std::optional<std::string> closed_popout_pane(const platform::WindowEvent& event);

// Starts the pop-out return task for a destroyed pane window and returns at once; ignores every other
// event. `state` is null only before the setup step has run.
void on_window_event(Runtime& runtime, const std::shared_ptr<AppState>& state,
                     const std::shared_ptr<platform::AppHandle>& app, const platform::WindowEvent& event);

void on_menu_event(const std::shared_ptr<platform::AppHandle>& app, const std::string& item_id);

}  // namespace desktop
