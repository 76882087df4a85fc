/*
 * Turns the page's requests about watched pull requests and the merge queue into calls on
 * pr_watch, merge_queue and github, and their results into JSON. The handlers hold no state of
 * their own: configuration, summaries and queue records are read and changed through pr_watch.
 * Handlers that go through github_task return a CommandReply and are registered as async, while
 * the others return their CommandResult directly and are sync. A poll lists the repositories first
 * and then records all the keys in one call, which decides what is fresh.
 */
#include "desktop/github/pr_watch_commands.h"

#include "desktop/github/github_client.h"
#include "desktop/github/github_prs.h"
#include "desktop/github/github_task.h"
#include "desktop/github/github_text.h"
#include "desktop/github/merge_queue.h"

namespace desktop {
namespace {

// Common ending of the handlers that change the queue: an error passes through as it is, and
// success answers with the whole resulting queue, so the page need not list it again.
CommandResult queue_json(const core::Result<std::vector<pr_watch::MergeQueueItem>>& queue) {
  if (!queue) return std::unexpected(queue.error());
  return pr_watch::to_json(*queue);
}

CommandResult pr_watch_get_config(CommandContext&) { return pr_watch::to_json(pr_watch::get_config()); }

CommandResult pr_watch_set_config(CommandContext&, pr_watch::PrWatchConfig config) {
  QV_TRY_VOID(pr_watch::set_config(config));
  return Json(nullptr);
}

CommandReply pr_watch_poll(CommandContext&) {
  return github_task([]() -> CommandResult { return pr_watch_poll_now(); });
}

CommandResult pr_review_set_summary(CommandContext&, std::string repo, std::uint64_t number, std::string summary,
                                    std::optional<std::string> pane_id) {
  QV_TRY_VOID(pr_watch::set_summary(repo, number, summary, pane_id));
  return Json(nullptr);
}

CommandResult pr_review_get_summaries(CommandContext&) {
  Json answer = Json::object();
  for (const auto& [key, summary] : pr_watch::get_summaries()) answer[key] = pr_watch::to_json(summary);
  return answer;
}

CommandResult merge_queue_list(CommandContext&) { return pr_watch::to_json(pr_watch::queue_list()); }

CommandResult merge_queue_add(CommandContext&, std::string repo, std::uint64_t number, std::string title) {
  return queue_json(pr_watch::queue_add(repo, number, title));
}

CommandResult merge_queue_remove(CommandContext&, std::string repo, std::uint64_t number) {
  return queue_json(pr_watch::queue_remove(repo, number));
}

CommandResult merge_queue_reorder(CommandContext&, std::string repo, std::uint64_t number, std::uint32_t position) {
  return queue_json(pr_watch::queue_reorder(repo, number, position));
}

CommandReply merge_queue_tick(CommandContext&) {
  return github_task([]() -> CommandResult { return queue_json(merge_queue::tick()); });
}

CommandReply merge_queue_inspect(CommandContext&, TextMap repo_paths) {
  // The paths are moved into the closure because the task may run after this handler has returned
  // and its parameters are gone.
  return github_task([repo_paths = std::move(repo_paths)]() -> CommandResult {
    Json rows = Json::array();
    for (const auto& row : merge_queue::inspect(repo_paths)) rows.push_back(merge_queue::to_json(row));
    return rows;
  });
}

}  // namespace

core::Result<Json> pr_watch_poll_now() {
  Json answer = Json::object();
  answer["prs"] = Json::array();
  answer["fresh"] = Json::array();
  // Without a token the answer is a success with two empty arrays. record_poll is not reached, so
  // no repository gets seeded by such a poll.
  if (github::candidate_tokens().empty()) return answer;
  pr_watch::PrWatchConfig config = pr_watch::get_config();
  std::map<std::string, std::vector<std::string>> listed;
  for (const std::string& repo : config.repos) {
    // Only owner/name texts are ever requested; others are skipped like a failed listing.
    if (!github::valid_owner_repo(repo)) continue;
    auto prs = github::repo_prs(repo);
    if (!prs) continue;
    // The entry is created even when the listing is empty, since an empty first listing must still
    // seed the repository; a failed listing leaves no entry. Clearing keeps one set of keys if the
    // configuration names a repository twice.
    std::vector<std::string>& keys = listed[repo];
    keys.clear();
    for (const auto& pr : *prs) {
      keys.push_back(pr_watch::pr_key(repo, pr.number));
      answer["prs"].push_back(github::to_json(pr));
    }
  }
  // One call covers all the repositories, and if it fails the whole poll answers with the error,
  // without the pull requests already gathered.
  QV_TRY(auto fresh, pr_watch::record_poll(listed));
  answer["fresh"] = fresh;
  return answer;
}

// The argument names stand in the order of the handler's parameters after the context, so a change
// to a signature needs the same change here.
void register_pr_watch_commands(CommandRegistry& registry) {
  registry.add("pr_watch_get_config", Mode::sync, {}, &pr_watch_get_config);
  registry.add("pr_watch_set_config", Mode::sync, {"config"}, &pr_watch_set_config);
  registry.add("pr_watch_poll", Mode::async, {}, &pr_watch_poll);
  registry.add("pr_review_set_summary", Mode::sync, {"repo", "number", "summary", "paneId"}, &pr_review_set_summary);
  registry.add("pr_review_get_summaries", Mode::sync, {}, &pr_review_get_summaries);
  registry.add("merge_queue_list", Mode::sync, {}, &merge_queue_list);
  registry.add("merge_queue_add", Mode::sync, {"repo", "number", "title"}, &merge_queue_add);
  registry.add("merge_queue_remove", Mode::sync, {"repo", "number"}, &merge_queue_remove);
  registry.add("merge_queue_reorder", Mode::sync, {"repo", "number", "position"}, &merge_queue_reorder);
  registry.add("merge_queue_tick", Mode::async, {}, &merge_queue_tick);
  registry.add("merge_queue_inspect", Mode::async, {"repoPaths"}, &merge_queue_inspect);
}

}  // namespace desktop
