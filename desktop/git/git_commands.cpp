#include "desktop/git/git_commands.h"

#include <exception>

namespace desktop {
namespace {

// Runs a git job on the blocking pool, which answers the page; a fault inside it becomes the error.
template <class Job>
CommandReply on_blocking_pool(CommandContext&, Job job) {
  return answer_from_blocking_pool([job = std::move(job)]() -> CommandResult {
    try {
      return job();
    } catch (const std::exception& error) {
      return core::fail(std::string("git task failed: ") + error.what());
    }
  });
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json to_json(const git::BranchInfo& branch) {
  Json answer = Json::object();
  answer["name"] = branch.name;
  answer["worktree_path"] = optional_text(branch.worktree_path);
  return answer;
}

Json branches_json(const std::vector<git::BranchInfo>& branches) {
  Json list = Json::array();
  for (const auto& branch : branches) list.push_back(to_json(branch));
  return list;
}

}  // namespace

void register_git_commands(CommandRegistry& registry) {
  registry.add("git_overview", Mode::async, {"repoPath"}, &git_overview);
  registry.add("git_working_diff", Mode::async, {"repoPath"}, &git_working_diff);
  registry.add("current_branch", Mode::async, {"repoPath"}, &current_branch);
  registry.add("git_branch_options", Mode::async, {"repoPath"}, &git_branch_options);
  registry.add("git_repo_map", Mode::async, {"repoPath"}, &git_repo_map);
  registry.add("branch_unmerged_count", Mode::async, {"repoPath", "branch"}, &branch_unmerged_count);
  registry.add("git_fetch_base", Mode::async, {"repoPath", "baseRef"}, &git_fetch_base);
}

Json to_json(const git::GitOverview& overview) {
  Json answer = Json::object();
  answer["is_repo"] = overview.is_repo;
  answer["branch"] = overview.branch;
  answer["upstream"] = optional_text(overview.upstream);
  answer["ahead"] = overview.ahead;
  answer["behind"] = overview.behind;
  answer["changes"] = Json::array();
  for (const auto& change : overview.changes) {
    answer["changes"].push_back(Json{{"path", change.path}, {"status", change.status}, {"staged", change.staged}});
  }
  answer["commits"] = Json::array();
  for (const auto& commit : overview.commits) {
    Json row = Json::object();
    row["hash"] = commit.hash;
    row["short"] = commit.short_hash;
    row["parents"] = commit.parents;
    row["refs"] = commit.refs;
    row["is_head"] = commit.is_head;
    row["subject"] = commit.subject;
    row["author"] = commit.author;
    row["date"] = commit.date;
    answer["commits"].push_back(std::move(row));
  }
  return answer;
}

Json to_json(const git::BranchOptions& options) {
  Json answer = Json::object();
  answer["is_repo"] = options.is_repo;
  answer["current"] = options.current;
  answer["default_ref"] = options.default_ref;
  answer["local"] = branches_json(options.local);
  answer["remote"] = options.remote;
  return answer;
}

Json to_json(const git::RepoMap& map) {
  Json answer = Json::object();
  answer["is_repo"] = map.is_repo;
  answer["worktrees"] = Json::array();
  for (const auto& worktree : map.worktrees) {
    Json row = Json::object();
    row["path"] = worktree.path;
    row["branch"] = worktree.branch;
    row["head"] = worktree.head;
    row["is_main"] = worktree.is_main;
    row["detached"] = worktree.detached;
    row["locked"] = worktree.locked;
    row["prunable"] = worktree.prunable;
    row["dirty"] = worktree.dirty;
    row["ahead"] = worktree.ahead;
    row["behind"] = worktree.behind;
    answer["worktrees"].push_back(std::move(row));
  }
  answer["branches"] = branches_json(map.branches);
  return answer;
}

CommandReply git_overview(CommandContext& context, std::string repo_path) {
  return on_blocking_pool(context, [repo_path] { return CommandResult(to_json(git::overview(repo_path))); });
}

CommandReply git_working_diff(CommandContext& context, std::string repo_path) {
  return on_blocking_pool(context, [repo_path] { return CommandResult(Json(git::working_diff(repo_path))); });
}

CommandReply current_branch(CommandContext& context, std::string repo_path) {
  return on_blocking_pool(context,
                          [repo_path] { return CommandResult(Json(git::current_branch(repo_path).value_or(""))); });
}

CommandReply git_branch_options(CommandContext& context, std::string repo_path) {
  return on_blocking_pool(context, [repo_path] { return CommandResult(to_json(git::branch_options(repo_path))); });
}

CommandReply git_repo_map(CommandContext& context, std::string repo_path) {
  return on_blocking_pool(context, [repo_path] { return CommandResult(to_json(git::repo_map(repo_path))); });
}

CommandReply branch_unmerged_count(CommandContext& context, std::string repo_path, std::string branch) {
  return on_blocking_pool(context, [repo_path, branch]() -> CommandResult {
    QV_TRY(auto count, git::branch_unmerged_count(repo_path, branch));
    return Json(count);
  });
}

CommandReply git_fetch_base(CommandContext& context, std::string repo_path, std::string base_ref) {
  return on_blocking_pool(context, [repo_path, base_ref]() -> CommandResult {
    QV_TRY_VOID(git::fetch_base(repo_path, base_ref));
    return Json(nullptr);
  });
}

}  // namespace desktop
