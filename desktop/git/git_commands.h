// The repository queries of the interface (overview, working diff, current branch, branch options, the
// repository map, the unmerged count) and the base fetch. Every one runs its git work on the blocking pool;
// the queries answer empty or zero values for every git failure.
#pragma once

#include <string>

#include "desktop/dispatch/dispatcher.h"
#include "desktop/git/git.h"

namespace desktop {

void register_git_commands(CommandRegistry& registry);

CommandReply git_overview(CommandContext& context, std::string repo_path);
CommandReply git_working_diff(CommandContext& context, std::string repo_path);
CommandReply current_branch(CommandContext& context, std::string repo_path);
CommandReply git_branch_options(CommandContext& context, std::string repo_path);
CommandReply git_repo_map(CommandContext& context, std::string repo_path);
// Rejects when git cannot count: the caller must then keep the branch.
CommandReply branch_unmerged_count(CommandContext& context, std::string repo_path, std::string branch);
CommandReply git_fetch_base(CommandContext& context, std::string repo_path, std::string base_ref);

Json to_json(const git::GitOverview& overview);
Json to_json(const git::BranchOptions& options);
Json to_json(const git::RepoMap& map);

}  // namespace desktop
