// The application menu: "Quorvane" (About, Settings…, Hide, Quit), "Edit" and "Window". Settings is the
// one item that reaches the program, as the event "menu://settings".
#pragma once

#include "core/result.h"
#include "platform/shell/menu.h"
#include "platform/shell/shell.h"

namespace desktop {

inline constexpr char kSettingsMenuId[] = "settings";

platform::MenuBar application_menu();

// Builds the menu and installs it for every window; the shell's error on failure.
core::Result<void> build_menu(platform::ShellApp& app);

}  // namespace desktop
