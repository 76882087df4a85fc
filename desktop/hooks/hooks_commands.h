// The status-hook commands: install_agent_hook, uninstall_agent_hook, agent_hook_status.
#pragma once

#include <string>

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

// Must run on a registry before these commands can be dispatched from it by name.
void register_hooks_commands(CommandRegistry& registry);

// Answers null once the hook is installed, else the error.
CommandResult install_agent_hook(CommandContext& context, std::string agent);
CommandResult uninstall_agent_hook(CommandContext& context, std::string agent);
CommandResult agent_hook_status(CommandContext& context, std::string agent);

}  // namespace desktop
