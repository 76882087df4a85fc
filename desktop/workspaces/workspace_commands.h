// The workspace commands of the interface: list, create, rename, reorder, delete, save and restore state.
// All run as tasks on the async runtime; each answers JSON or the store's error text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

void register_workspace_commands(CommandRegistry& registry);

CommandResult list_workspaces(CommandContext& context);
CommandResult create_workspace(CommandContext& context, std::string name, std::string repo_path,
                               std::optional<std::string> branch);
CommandResult rename_workspace(CommandContext& context, std::string workspace_id, std::string name);
CommandResult reorder_workspaces(CommandContext& context, std::vector<std::string> ids);
CommandResult delete_workspace(CommandContext& context, std::string workspace_id);
CommandResult save_workspace_state(CommandContext& context, std::string workspace_id, std::string state_json);
CommandResult restore_workspace(CommandContext& context, std::string workspace_id);

}  // namespace desktop
