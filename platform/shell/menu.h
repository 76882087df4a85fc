// The application menu as data: the back end describes it, the shell draws it and binds its accelerators.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Predefined items carry the platform's own title, accelerator and action; `custom` items report
// their id to the menu-event handler.
enum class MenuRole {
  custom, separator, about, services, hide, hide_others, show_all, quit,
  undo, redo, cut, copy, paste, select_all, minimize, close_window,
};

struct MenuItem {
  MenuRole role = MenuRole::custom;
  std::string id;           // custom items only
  std::string title;        // empty: the platform's standard title
  std::string accelerator;  // custom items: "CmdOrCtrl+," and the like
  bool enabled = true;
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> submenus;
};

// The GTK accelerator for an accelerator text ("CmdOrCtrl+," gives "<Control>comma"). Command
// shortcuts on letters become Ctrl+Shift+letter: plain Ctrl+letter belongs to the terminals. None when
// the text is not an accelerator.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

// The accelerator a predefined item is bound to on this platform; empty for none.
std::string_view predefined_accelerator(MenuRole role);

}  // namespace platform
