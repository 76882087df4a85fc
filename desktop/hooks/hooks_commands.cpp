/*
 * Registers the three status-hook commands and passes the agent name on to the functions of
 * desktop::hooks.
 */
#include "desktop/hooks/hooks_commands.h"

#include "desktop/hooks/status_hooks.h"

namespace desktop {

void register_hooks_commands(CommandRegistry& registry) {
  registry.add("install_agent_hook", Mode::sync, {"agent"}, &install_agent_hook);
  registry.add("uninstall_agent_hook", Mode::sync, {"agent"}, &uninstall_agent_hook);
  registry.add("agent_hook_status", Mode::sync, {"agent"}, &agent_hook_status);
}

CommandResult install_agent_hook(CommandContext&, std::string agent) {
  // An error from install() becomes the command's result, so null means success;
  // uninstall_agent_hook answers the same way.
  QV_TRY_VOID(hooks::install(agent));
  return Json(nullptr);
}

CommandResult uninstall_agent_hook(CommandContext&, std::string agent) {
  QV_TRY_VOID(hooks::uninstall(agent));
  return Json(nullptr);
}

CommandResult agent_hook_status(CommandContext&, std::string agent) { return Json(hooks::status(agent)); }

}  // namespace desktop
