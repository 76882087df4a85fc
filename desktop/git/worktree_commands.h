// The worktree commands: create (with the carry-over of local files), switch a checkout's branch, remove
// (with the branch on request), and the per-repository setup command. Worktree work runs on the blocking
// pool: removing one that holds a dependency folder takes seconds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

void register_worktree_commands(CommandRegistry& registry);

CommandReply create_worktree(CommandContext& context, std::string repo_path, std::string branch,
                              std::optional<std::string> base_dir, std::optional<std::string> base_ref,
                              std::optional<bool> existing, std::optional<std::vector<std::string>> carry);
CommandReply checkout_in_worktree(CommandContext& context, std::string worktree_path, std::string branch,
                                   std::optional<bool> create);
CommandReply remove_worktree(CommandContext& context, std::string repo_path, std::string worktree_path,
                              std::optional<std::string> branch, std::optional<bool> delete_branch);
CommandReply worktree_setup_get(CommandContext& context, std::string repo_path);
CommandResult worktree_setup_set(CommandContext& context, std::string repo_path, std::string command);

}  // namespace desktop
