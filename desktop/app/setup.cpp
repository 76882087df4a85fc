/*
 * Builds the application state, creates the dispatcher from it, installs the menu and then starts
 * the background work. The order matters: the hook watcher needs the pane registry from the state,
 * and a menu failure returns before any of the background work is started.
 */
#include "desktop/app/setup.h"

#include <cstdio>
#include <cstdlib>
#include <future>

#include "core/log.h"
#include "desktop/graph/graph_commands.h"
#include "desktop/panes/container_commands.h"
#include "desktop/app/init_state.h"
#include "desktop/hooks/hook_watcher.h"
#include "desktop/app/menu.h"
#include "pty/themes.h"

namespace desktop {

core::Result<void> run_setup(const std::shared_ptr<platform::ShellApp>& app, SetupTargets targets) {
  // The state is built as a task of the runtime while the main thread waits for it.
  std::promise<core::Result<std::shared_ptr<AppState>>> built;
  auto result = built.get_future();
  targets.runtime.spawn([&built] { built.set_value(init_state()); });
  auto state = result.get();
  if (!state) {
    std::fprintf(stderr, "failed to initialize Quorvane state: %s\n", state.error().message.c_str());
    std::fflush(stderr);
    // _Exit runs no destructors or exit handlers and need not flush streams, hence the explicit
    // flush before it.
    std::_Exit(101);
  }
  // Copied before the next line moves the pointer out, so that the dispatcher and the window-event
  // handler share one state.
  targets.state = *state;
  targets.dispatcher = std::make_unique<Dispatcher>(targets.registry, targets.runtime, std::move(*state));
  QV_TRY_VOID(build_menu(*app));
  // A failure here is only logged; start-up goes on without the themes.
  if (auto themes = pty::themes::install_host(); !themes) {
    core::log("quorvane_desktop_lib::setup").warn("failed to install Claude Code themes: {}", themes.error().message);
  }
  sweep_orphaned_containers(targets.runtime);
  start_graph_engine_at_launch(targets.runtime);
  hooks::spawn_watcher(app, targets.state->panes);
  core::log("quorvane_desktop_lib::setup").info("setup complete");
  return {};
}

}  // namespace desktop
