// The hook commands: install_agent_hook, uninstall_agent_hook, agent_hook_status, and graph_ground_hook for
// the graph's grounding hooks.
#pragma once

#include <optional>
#include <string>

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

void register_hooks_commands(CommandRegistry& registry);

CommandResult install_agent_hook(CommandContext& context, std::string agent);
CommandResult uninstall_agent_hook(CommandContext& context, std::string agent);
CommandResult agent_hook_status(CommandContext& context, std::string agent);
CommandResult graph_ground_hook(CommandContext& context, bool enable, std::optional<std::string> kg_url);

}  // namespace desktop
