/*
 * Fills the given registry by passing it to ten feature modules one after another. The list is
 * shorter than the one in desktop/app/command_index.cpp: it has no git, GitHub, worktree, graph,
 * hooks, agents, usage or voice commands.
 */
#include "desktop/command_index.h"

#include "desktop/container_commands.h"
#include "desktop/identity_commands.h"
#include "desktop/image_staging_commands.h"
#include "desktop/pane_buffers.h"
#include "desktop/queue_commands.h"
#include "desktop/shell_commands.h"
#include "desktop/pane_commands.h"
#include "desktop/workspace_commands.h"
#include "desktop/auth_callback.h"
#include "desktop/terminal_apps.h"

namespace desktop {

void register_all_commands(CommandRegistry& registry) {
  register_workspace_commands(registry);
  register_identity_commands(registry);
  register_container_commands(registry);
  register_auth_callback_commands(registry);
  register_shell_commands(registry);
  register_pane_commands(registry);
  register_terminal_app_commands(registry);
  register_queue_commands(registry);
  register_image_staging_commands(registry);
  register_pane_buffer_commands(registry);
}

}  // namespace desktop
