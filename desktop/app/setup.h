// The setup step: runs once on the main thread after the configured windows exist and before any page
// call is served. Builds AppState, hands it to the dispatcher and installs the application menu.
#pragma once

#include <memory>

#include "core/result.h"
#include "desktop/dispatch/dispatcher.h"
#include "platform/shell/shell.h"

namespace desktop {

// Where the setup step leaves what it builds; start-up's dispatch hook serves from `dispatcher`.
struct SetupTargets {
  const CommandRegistry& registry;
  Runtime& runtime;
  std::unique_ptr<Dispatcher>& dispatcher;
  std::shared_ptr<AppState>& state;
};

// A failure to build the state ends the process here with "failed to initialize Quorvane state: " and
// the error on standard error (status 101). A failure to install the menu is returned.
core::Result<void> run_setup(const std::shared_ptr<platform::ShellApp>& app, SetupTargets targets);

}  // namespace desktop
