#include "desktop/hooks/hooks_commands.h"

#include "desktop/graph/graph_clients.h"
#include "desktop/hooks/ground_hooks.h"
#include "desktop/hooks/status_hooks.h"

namespace desktop {

void register_hooks_commands(CommandRegistry& registry) {
  registry.add("install_agent_hook", Mode::sync, {"agent"}, &install_agent_hook);
  registry.add("uninstall_agent_hook", Mode::sync, {"agent"}, &uninstall_agent_hook);
  registry.add("agent_hook_status", Mode::sync, {"agent"}, &agent_hook_status);
  registry.add("graph_ground_hook", Mode::sync, {"enable", "kgUrl"}, &graph_ground_hook);
}

CommandResult install_agent_hook(CommandContext&, std::string agent) {
  QV_TRY_VOID(hooks::install(agent));
  return Json(nullptr);
}

CommandResult uninstall_agent_hook(CommandContext&, std::string agent) {
  QV_TRY_VOID(hooks::uninstall(agent));
  return Json(nullptr);
}

CommandResult agent_hook_status(CommandContext&, std::string agent) { return Json(hooks::status(agent)); }

CommandResult graph_ground_hook(CommandContext&, bool enable, std::optional<std::string> kg_url) {
  auto path = graph::find_mcp_binary();
  if (enable && !path) return core::fail("quorvane-mcp binary not found \u2014 grounding hook not installed");
  std::string url = kg_url ? *kg_url : graph::default_kg_url();
  QV_TRY(bool installed, hooks::graph_ground_hook(enable, path.value_or(""), url));
  return Json(installed);
}

}  // namespace desktop
