/*
 * Describes the menu bar as plain data and hands it to the shell in a separate step, so the
 * description can be had without a running shell. Settings is the only custom item and the only
 * one given an id, which on_menu_event later compares.
 */
#include "desktop/app/menu.h"

namespace desktop {

platform::MenuBar application_menu() {
  using platform::MenuItem;
  using platform::MenuRole;
  // Fills in what the items with a built-in role share: an empty id and no shortcut, with a title
  // only where one is passed.
  auto predefined = [](MenuRole role, std::string title = {}) { return MenuItem{role, {}, std::move(title), {}, true}; };
  MenuItem separator = predefined(MenuRole::separator);
  // The three escaped bytes are the UTF-8 form of the ellipsis character.
  MenuItem settings{MenuRole::custom, kSettingsMenuId, "Settings\xe2\x80\xa6", "CmdOrCtrl+,", true};
  return platform::MenuBar{{
      {"Quorvane",
       {predefined(MenuRole::about, "About Quorvane"), separator, settings, separator, predefined(MenuRole::services),
        separator, predefined(MenuRole::hide), predefined(MenuRole::hide_others), predefined(MenuRole::show_all),
        separator, predefined(MenuRole::quit, "Quit Quorvane")}},
      {"Edit",
       {predefined(MenuRole::undo), predefined(MenuRole::redo), separator, predefined(MenuRole::cut),
        predefined(MenuRole::copy), predefined(MenuRole::paste), predefined(MenuRole::select_all)}},
      {"Window", {predefined(MenuRole::minimize), predefined(MenuRole::close_window)}},
  }};
}

core::Result<void> build_menu(platform::ShellApp& app) { return app.set_menu(application_menu()); }

}  // namespace desktop
