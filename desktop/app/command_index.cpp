/*
 * Hands one registry to each feature module's register function in turn, so that the modules fill
 * it between them. Nothing is kept here: start-up calls this once, before the shell runs, and the
 * setup step later passes the filled registry as a const reference to the dispatcher.
 */
#include "desktop/app/command_index.h"

#include "desktop/agents/agents_commands.h"
#include "desktop/hooks/hooks_commands.h"
#include "desktop/panes/container_commands.h"
#include "desktop/git/git_commands.h"
#include "desktop/github/github_commands.h"
#include "desktop/github/pr_watch_commands.h"
#include "desktop/git/worktree_commands.h"
#include "desktop/graph/graph_commands.h"
#include "desktop/identity/identity_commands.h"
#include "desktop/queue/image_staging_commands.h"
#include "desktop/panes/pane_buffers.h"
#include "desktop/queue/queue_commands.h"
#include "desktop/shell/shell_commands.h"
#include "desktop/panes/pane_commands.h"
#include "desktop/workspaces/workspace_commands.h"
#include "desktop/identity/auth_callback.h"
#include "desktop/shell/terminal_apps.h"
#include "desktop/usage/usage_commands.h"
#include "desktop/voice/voice_commands.h"

namespace desktop {

// A new feature module needs both its header above and its call here. With the call left out the
// program still builds, but this function does not add that module's commands to the registry.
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
  register_git_commands(registry);
  register_github_commands(registry);
  register_pr_watch_commands(registry);
  register_worktree_commands(registry);
  register_graph_commands(registry);
  register_hooks_commands(registry);
  register_agents_commands(registry);
  register_usage_commands(registry);
  register_voice_commands(registry);
}

}  // namespace desktop
