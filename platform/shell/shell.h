// The application shell: GTK3 windows hosting WebKitGTK views of the embedded interface, the page
// library, command invocation with per-window permissions, events, byte channels, the menu and the
// shell's own page operations. This header is free of GTK; the back end drives the shell through it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/shell/config.h"
#include "platform/ipc/ipc.h"
#include "platform/shell/menu.h"

namespace platform {

enum class WindowEventKind { close_requested, destroyed, focused, unfocused };

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
};

// What the setup step may do with the running shell besides emitting events.
class ShellApp : public AppHandle {
 public:
  // Installs the menu of every window, present and future, replacing any earlier one.
  virtual core::Result<void> set_menu(const MenuBar& menu) = 0;
};

// The four hooks start-up registers. All are called on the main thread.
struct ShellHooks {
  // Once, after the configured windows exist and before any page call is served. An error ends the
  // program with "Failed to setup app: " and the error.
  std::function<core::Result<void>(const std::shared_ptr<ShellApp>&)> setup;
  // Every page call that is not a shell operation; false (without answering) for an unknown name.
  std::function<bool(Invocation)> dispatch;
  std::function<void(const std::shared_ptr<AppHandle>&, const WindowEvent&)> window_event;
  std::function<void(const std::shared_ptr<AppHandle>&, const std::string& item_id)> menu_event;
};

struct ShellOptions {
  // Lets WebKitWebDriver drive the main view (end-to-end tests).
  bool automation = false;
  // The process's own arguments, for the restart operation.
  std::vector<std::string> argv;
  // Settings the pages read as `__QUORVANE_IPC__.defaults` (an object of strings), below what a page
  // has stored itself: how this run was started, e.g. the identity service a local trial provides.
  std::map<std::string, std::string> page_defaults;
};

// Runs the event loop until the user quits or the last window closes. Fails when the display cannot
// be opened.
core::Result<void> run_shell(const AppConfig& config, ShellHooks hooks, ShellOptions options);

}  // namespace platform
