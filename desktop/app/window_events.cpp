/*
 * Turns shell events into program actions: a destroyed pop-out window is recognised by its label
 * and its pane id passed to a background task, and a click on Settings is sent on as an event.
 */
#include "desktop/app/window_events.h"

#include "desktop/app/menu.h"
#include "desktop/panes/pane_popout.h"

namespace desktop {

std::optional<std::string> closed_popout_pane(const platform::WindowEvent& event) {
  constexpr std::string_view kPrefix = "pane-";
  if (event.kind != platform::WindowEventKind::destroyed) return std::nullopt;
  if (!event.label.starts_with(kPrefix)) return std::nullopt;
  // The prefix is cut once only, so "pane-pane-1" gives "pane-1".
  return event.label.substr(kPrefix.size());
}

void on_window_event(Runtime& runtime, const std::shared_ptr<AppState>& state,
                     const std::shared_ptr<platform::AppHandle>& app, const platform::WindowEvent& event) {
  auto pane_id = closed_popout_pane(event);
  // This tests whether there is an id, not whether it has text, so an empty id still starts the
  // task.
  if (!pane_id || !state) return;
  spawn_popout_closed_task(runtime, app, state->panes, std::move(*pane_id));
}

void on_menu_event(const std::shared_ptr<platform::AppHandle>& app, const std::string& item_id) {
  if (item_id == kSettingsMenuId) app->emit("menu://settings", nullptr);
}

}  // namespace desktop
