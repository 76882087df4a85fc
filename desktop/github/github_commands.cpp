/*
 * Binds the command names the page uses to functions of the `github` namespace and turns their
 * results into JSON. Most handlers hand a lambda to `github_task` and return its reply at once;
 * disconnecting and storing a token finish within the handler. Lambdas capture their arguments by
 * value, because the handler's parameters may be gone when the work runs. An error leaves through
 * the QV_TRY macros as the command's error, and an action with nothing to report answers null.
 */
#include "desktop/github/github_commands.h"

#include "desktop/github/github_client.h"
#include "desktop/github/github_local.h"
#include "desktop/github/github_prs.h"
#include "desktop/github/github_signin.h"
#include "desktop/github/github_task.h"

namespace desktop {
namespace {

// Starts from an explicit array so that no items give [] and not null. The call to `to_json` is
// qualified, so an overload for a new item type must be declared in a header included above this
// template.
template <class Items>
Json list_json(const Items& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(github::to_json(item));
  return list;
}

// Being disconnected is a normal answer here, not an error. The lambda names its return type
// because `check_status` yields plain JSON, while the task works with a CommandResult.
CommandReply github_check(CommandContext&) {
  return github_task([]() -> CommandResult { return github::check_status(); });
}

// Returns a finished result, not a reply to come: when the handler returns, the token is gone or
// the error is known.
CommandResult github_disconnect(CommandContext&) {
  QV_TRY_VOID(github::disconnect());
  return Json(nullptr);
}

// Null means stored. A token refused by `store_pat` comes back as the error, with the earlier file
// left in place.
CommandResult github_store_pat(CommandContext&, std::string token) {
  QV_TRY_VOID(github::store_pat(token));
  return Json(nullptr);
}

// Looking for a token may start `gh`, which can take seconds, so even this yes-or-no question goes
// through the task.
CommandReply has_github_token(CommandContext&) {
  return github_task([]() -> CommandResult { return Json(github::has_token()); });
}

CommandReply github_oauth_start(CommandContext&, std::string client_id) {
  return github_task([client_id]() -> CommandResult {
    QV_TRY(auto start, github::oauth_device_start(client_id));
    return github::to_json(start);
  });
}

// Holds its worker while it waits for the user to confirm the sign-in. The page receives null at
// the end and never the token itself.
CommandReply github_oauth_poll(CommandContext&, std::string client_id, std::string device_code, std::uint64_t interval) {
  return github_task([client_id, device_code, interval]() -> CommandResult {
    QV_TRY_VOID(github::oauth_device_poll(client_id, device_code, interval));
    return Json(nullptr);
  });
}

CommandReply github_workspace_prs(CommandContext&, std::string repo_path) {
  return github_task([repo_path]() -> CommandResult {
    QV_TRY(auto prs, github::workspace_prs(repo_path));
    return list_json(prs);
  });
}

CommandReply github_pr_details(CommandContext&, std::string owner_repo, std::uint64_t number) {
  return github_task([owner_repo, number]() -> CommandResult {
    QV_TRY(auto details, github::pr_details(owner_repo, number));
    return github::to_json(details);
  });
}

// The diff is wrapped as one JSON string; its text is not parsed.
CommandReply github_pr_diff(CommandContext&, std::string owner_repo, std::uint64_t number) {
  return github_task([owner_repo, number]() -> CommandResult {
    QV_TRY(auto diff, github::pr_diff(owner_repo, number));
    return Json(diff);
  });
}

// `body` may be null from the page; the review then goes out with an empty text.
CommandReply github_approve_pr(CommandContext&, std::string repo, std::uint64_t number, std::optional<std::string> body) {
  return github_task([repo, number, body]() -> CommandResult {
    QV_TRY_VOID(github::approve_pr(repo, number, body));
    return Json(nullptr);
  });
}

CommandReply github_merge_pr(CommandContext&, std::string repo, std::uint64_t number, std::string method) {
  return github_task([repo, number, method]() -> CommandResult {
    QV_TRY_VOID(github::merge_pr(repo, number, method));
    return Json(nullptr);
  });
}

CommandReply github_update_pr_branch(CommandContext&, std::string repo, std::uint64_t number) {
  return github_task([repo, number]() -> CommandResult {
    QV_TRY_VOID(github::update_pr_branch(repo, number));
    return Json(nullptr);
  });
}

CommandReply github_list_prs(CommandContext&) {
  return github_task([]() -> CommandResult {
    QV_TRY(auto prs, github::my_open_prs());
    return list_json(prs);
  });
}

// A folder without a web address answers null, so the page can tell that apart from a failed call.
CommandReply github_repo_web_url(CommandContext&, std::string repo_path) {
  return github_task([repo_path]() -> CommandResult {
    auto url = github::repo_web_url(repo_path);
    return url ? Json(*url) : Json(nullptr);
  });
}

CommandReply github_list_friends(CommandContext&) {
  return github_task([]() -> CommandResult {
    QV_TRY(auto friends, github::list_mutual_follows());
    return list_json(friends);
  });
}

CommandReply github_workspace_checks(CommandContext&, std::string repo_path) {
  return github_task([repo_path]() -> CommandResult { return github::workspace_checks(repo_path); });
}

// The page should take the branch from this answer: it can be `review/pr-<number>` when the pull
// request's own name was not usable.
CommandReply github_checkout_pr_worktree(CommandContext&, std::string repo_path, std::uint64_t number, std::string head_ref) {
  return github_task([repo_path, number, head_ref]() -> CommandResult {
    QV_TRY(auto worktree, github::checkout_pr_worktree(repo_path, number, head_ref));
    return github::to_json(worktree);
  });
}

// Switches the branch in `repo_path` itself, where the command above works in a separate folder.
CommandReply github_checkout_pr(CommandContext&, std::string repo_path, std::uint64_t number, std::string head_ref) {
  return github_task([repo_path, number, head_ref]() -> CommandResult {
    QV_TRY_VOID(github::checkout_pr(repo_path, number, head_ref));
    return Json(nullptr);
  });
}

}  // namespace

// The names listed for a command stand for the handler's parameters after the context, in the same
// order: "clientId", "deviceCode" and "interval" fill the three of `github_oauth_poll`. Changing a
// handler's parameters means changing its list, and these spellings are what the page must send.
void register_github_commands(CommandRegistry& registry) {
  registry.add("github_check", Mode::async, {}, &github_check);
  registry.add("github_disconnect", Mode::sync, {}, &github_disconnect);
  registry.add("github_store_pat", Mode::sync, {"token"}, &github_store_pat);
  // Sync mode does not tie the answer to the calling thread: the handler still returns a task's
  // reply.
  registry.add("has_github_token", Mode::sync, {}, &has_github_token);
  registry.add("github_oauth_start", Mode::async, {"clientId"}, &github_oauth_start);
  registry.add("github_oauth_poll", Mode::async, {"clientId", "deviceCode", "interval"}, &github_oauth_poll);
  registry.add("github_workspace_prs", Mode::async, {"repoPath"}, &github_workspace_prs);
  registry.add("github_pr_details", Mode::async, {"ownerRepo", "number"}, &github_pr_details);
  registry.add("github_pr_diff", Mode::async, {"ownerRepo", "number"}, &github_pr_diff);
  // `body` is listed like the others although it is optional; the handler's `std::optional` is
  // what admits null.
  registry.add("github_approve_pr", Mode::async, {"repo", "number", "body"}, &github_approve_pr);
  registry.add("github_merge_pr", Mode::async, {"repo", "number", "method"}, &github_merge_pr);
  registry.add("github_update_pr_branch", Mode::async, {"repo", "number"}, &github_update_pr_branch);
  registry.add("github_list_prs", Mode::async, {}, &github_list_prs);
  registry.add("github_repo_web_url", Mode::async, {"repoPath"}, &github_repo_web_url);
  registry.add("github_list_friends", Mode::async, {}, &github_list_friends);
  registry.add("github_workspace_checks", Mode::async, {"repoPath"}, &github_workspace_checks);
  // An empty `headRef` is accepted, here and in the next command, and gives a local branch named
  // `pr-<number>`.
  registry.add("github_checkout_pr_worktree", Mode::async, {"repoPath", "number", "headRef"}, &github_checkout_pr_worktree);
  registry.add("github_checkout_pr", Mode::async, {"repoPath", "number", "headRef"}, &github_checkout_pr);
}

}  // namespace desktop
