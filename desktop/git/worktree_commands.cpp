/*
 * Puts the worktree functions and the stored setup commands within reach of the interface: each
 * handler fills in defaults for absent arguments, calls the matching function and turns its answer
 * into JSON. Argument names are registered in the order of the handler's parameters after the
 * context. Work goes to the blocking pool, except storing a setup command, which is registered as
 * sync and answers directly.
 */
#include "desktop/git/worktree_commands.h"

#include "desktop/git/worktree.h"
#include "desktop/git/worktree_setup.h"

namespace desktop {

void register_worktree_commands(CommandRegistry& registry) {
  registry.add("create_worktree", Mode::async, {"repoPath", "branch", "baseDir", "baseRef", "existing", "carry"},
               &create_worktree);
  registry.add("checkout_in_worktree", Mode::async, {"worktreePath", "branch", "create"}, &checkout_in_worktree);
  registry.add("remove_worktree", Mode::async, {"repoPath", "worktreePath", "branch", "deleteBranch"},
               &remove_worktree);
  registry.add("worktree_setup_get", Mode::async, {"repoPath"}, &worktree_setup_get);
  registry.add("worktree_setup_set", Mode::sync, {"repoPath", "command"}, &worktree_setup_set);
}

CommandReply create_worktree(CommandContext&, std::string repo_path, std::string branch,
                              std::optional<std::string> base_dir, std::optional<std::string> base_ref,
                              std::optional<bool> existing, std::optional<std::vector<std::string>> carry) {
  // The job copies its arguments because it may still run when this function's parameters are
  // gone.
  return answer_from_blocking_pool([=]() -> CommandResult {
    QV_TRY(auto folder, worktree::create_worktree(repo_path, branch, base_dir, base_ref, existing.value_or(false)));
    // The count of copied files is dropped: the reply is the new folder even when nothing was
    // carried over.
    if (carry && !carry->empty()) worktree::carry_over_files(repo_path, folder, *carry);
    return Json(folder);
  });
}

CommandReply checkout_in_worktree(CommandContext&, std::string worktree_path, std::string branch,
                                   std::optional<bool> create) {
  return answer_from_blocking_pool([=]() -> CommandResult {
    QV_TRY_VOID(worktree::checkout_in_worktree(worktree_path, branch, create.value_or(false)));
    return Json(nullptr);
  });
}

CommandReply remove_worktree(CommandContext&, std::string repo_path, std::string worktree_path,
                              std::optional<std::string> branch, std::optional<bool> delete_branch) {
  return answer_from_blocking_pool([=]() -> CommandResult {
    // An absent branch becomes the empty text, for which no branch is deleted even when deletion
    // is asked for.
    QV_TRY_VOID(worktree::remove_worktree(repo_path, worktree_path, branch.value_or(""), delete_branch.value_or(false)));
    return Json(nullptr);
  });
}

CommandReply worktree_setup_get(CommandContext&, std::string repo_path) {
  return answer_from_blocking_pool([=]() -> CommandResult {
    auto info = worktree_setup::info_for(repo_path);
    Json answer = Json::object();
    // No entry and a stored empty text both give an empty command; "unset" tells them apart.
    answer["command"] = info.command;
    answer["unset"] = info.unset;
    answer["suggestion"] = info.suggestion;
    return answer;
  });
}

CommandResult worktree_setup_set(CommandContext&, std::string repo_path, std::string command) {
  QV_TRY_VOID(worktree_setup::set_command(repo_path, command));
  return Json(nullptr);
}

}  // namespace desktop
