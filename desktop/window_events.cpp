#include "desktop/window_events.h"

#include "core/log.h"
#include "desktop/menu.h"

namespace desktop {

std::optional<std::string> closed_popout_pane(const platform::WindowEvent& event) {
  constexpr std::string_view kPrefix = "pane-";
  if (event.kind != platform::WindowEventKind::destroyed) return std::nullopt;
  if (!event.label.starts_with(kPrefix)) return std::nullopt;
  return event.label.substr(kPrefix.size());
}

void on_window_event(const std::shared_ptr<platform::AppHandle>&, const platform::WindowEvent& event) {
  auto pane_id = closed_popout_pane(event);
  if (!pane_id) return;
  // Gap: the task that folds the pane back into its workspace ("pane-popout-closed") comes with the
  // pop-out panes feature; until then a closed pop-out window is only logged.
  core::log("quorvane_desktop_lib::window_events").debug("pop-out window of pane {} closed", *pane_id);
}

void on_menu_event(const std::shared_ptr<platform::AppHandle>& app, const std::string& item_id) {
  if (item_id == kSettingsMenuId) app->emit("menu://settings", nullptr);
}

}  // namespace desktop
