/*
 * Turns what GitHub says about a queued pull request into one recorded step, or into rows for
 * display. tick takes the `ticking` flag, reads the head and hands it to judge, whose tests run
 * from "gone" to "ready to merge" and end at the first that applies. Outcomes are written through
 * pr_watch::queue_apply_tick, which also supplies the queue that is returned. inspect takes no
 * flag and writes no status, so it may run beside a tick.
 */
#include "desktop/github/merge_queue.h"

#include <algorithm>
#include <atomic>
#include <future>

#include "desktop/github/github_local.h"

namespace merge_queue {
namespace {

using pr_watch::MergeQueueItem;
using pr_watch::Removal;
using pr_watch::StatusUpdate;

// True from a tick's successful exchange until its Release is destroyed; shared by all threads of
// the process.
std::atomic<bool> ticking{false};

// GitHub's conclusions that must stop a merge; "success", "neutral" and "skipped" let it pass.
bool failing(const github::CheckRun& run) {
  static const std::vector<std::string> kFailing{"failure", "timed_out", "cancelled", "action_required", "stale"};
  // A run without a conclusion is not failing; judge catches it afterwards through its status.
  return run.conclusion && std::find(kFailing.begin(), kFailing.end(), *run.conclusion) != kFailing.end();
}

core::Result<std::vector<MergeQueueItem>> judge(const pr_watch::QueueHead& head) {
  auto apply = [&](const pr_watch::TickUpdate& update) { return pr_watch::queue_apply_tick(head.repo, head.number, update); };
  auto blocked = [&](std::string note) { return apply(StatusUpdate{"blocked", std::move(note)}); };
  // The mergeability read goes out beside the details, one round trip for both.
  auto meta_read = std::async(std::launch::async, [&] { return github::pr_meta(head.repo, head.number); });
  auto details = github::pr_details(head.repo, head.number);
  // Waits for the other read before any return, since its lambda refers to `head`.
  auto meta = meta_read.get();
  if (!details) {
    // Only GitHub's own 404 says the pull request is gone; anything else may pass.
    if (details.error().kind == core::ErrorKind::not_found) return apply(Removal{});
    // Nothing is written, so the head keeps its status and the next tick asks again.
    return pr_watch::queue_list();
  }
  if (details->merged || details->state == "closed") return apply(Removal{});
  // Without the check runs there is no verdict on them; judge again next time.
  if (details->checks_error) return pr_watch::queue_list();
  // When this read failed, the conflict and behind tests are skipped and the verdict rests on
  // checks, approval and GitHub's answer to the merge.
  if (meta) {
    if (meta->mergeable_state == "dirty") return blocked("merge conflicts with " + meta->base_ref);
    if (meta->mergeable_state == "behind") {
      if (!pr_watch::get_config().auto_update_branch) return blocked("behind " + meta->base_ref + " \u2014 update branch");
      auto queue = pr_watch::queue_list();
      // An update already asked for may still be running while GitHub reports "behind". The
      // recorded "rebasing" for this same head keeps later ticks from asking again.
      if (!queue.empty() && queue.front().repo == head.repo && queue.front().number == head.number &&
          queue.front().status == "rebasing") {
        return queue;
      }
      auto updated = github::update_pr_branch(head.repo, head.number);
      if (!updated) return blocked(updated.error().message);
      return apply(StatusUpdate{"rebasing", "updating branch from " + meta->base_ref});
    }
  }
  const auto& checks = details->checks;
  // Failures come before unfinished runs, so one failed and one running check give "blocked", not
  // "checks_pending". An empty list passes both tests.
  if (std::any_of(checks.begin(), checks.end(), failing)) return blocked("checks failing");
  if (std::any_of(checks.begin(), checks.end(), [](const auto& run) { return run.status != "completed"; })) {
    return apply(StatusUpdate{"checks_pending", std::nullopt});
  }
  if (!details->approved) return blocked("not approved");
  (void)apply(StatusUpdate{"merging", std::nullopt});
  // The head judged above, and no newer one: GitHub answers 409 when it moved meanwhile.
  auto merged = github::merge_pr(head.repo, head.number, head.merge_method, details->head_sha);
  // "failed" is not final: judge does not look at it, so the next tick goes through all the tests
  // again.
  if (!merged) return apply(StatusUpdate{"failed", merged.error().message});
  return apply(Removal{});
}

// Null keeps "no answer" apart from a plain false.
Json optional_bool(const std::optional<bool>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

core::Result<std::vector<MergeQueueItem>> tick() {
  bool idle = false;
  // The loser returns before Release exists, so it cannot clear the flag of the tick that is
  // running.
  if (!ticking.compare_exchange_strong(idle, true)) return pr_watch::queue_list();
  struct Release {
    // Runs on every way out, exceptions included; a flag left true would make later ticks answer
    // without judging.
    ~Release() { ticking.store(false); }
  } release;
  auto head = pr_watch::queue_head();
  if (!head) return std::vector<MergeQueueItem>{};
  return judge(*head);
}

Json to_json(const ItemDetail& detail) {
  Json answer = Json::object();
  answer["item"] = pr_watch::to_json(detail.item);
  answer["mergeable"] = optional_bool(detail.mergeable);
  answer["mergeable_state"] = detail.mergeable_state;
  answer["checks"] = Json::array();
  for (const auto& run : detail.checks) answer["checks"].push_back(github::to_json(run));
  answer["approvals"] = Json::array();
  for (const auto& approval : detail.approvals) answer["approvals"].push_back(github::to_json(approval));
  answer["conflict_files"] = detail.conflict_files;
  answer["base_ref"] = detail.base_ref;
  answer["head_ref"] = detail.head_ref;
  return answer;
}

// Items are handled one after another, but the three reads of one item overlap, so an item's reads
// take about as long as its slowest.
std::vector<ItemDetail> inspect(const std::map<std::string, std::string>& repo_paths) {
  std::vector<ItemDetail> rows;
  for (const MergeQueueItem& item : pr_watch::queue_list()) {
    auto meta_read = std::async(std::launch::async, [&] { return github::pr_meta(item.repo, item.number); });
    auto approvals_read = std::async(std::launch::async, [&] { return github::pr_approvals(item.repo, item.number); });
    auto details = github::pr_details(item.repo, item.number);
    auto meta = meta_read.get();
    auto approvals = approvals_read.get();
    ItemDetail row;
    row.item = item;
    if (meta) {
      row.mergeable = meta->mergeable;
      row.mergeable_state = meta->mergeable_state;
      row.base_ref = meta->base_ref;
      row.head_ref = meta->head_ref;
    }
    if (details) {
      // The mergeability read has precedence for the branch names; the details only fill what it
      // left empty.
      if (row.base_ref.empty()) row.base_ref = details->base_ref;
      if (row.head_ref.empty()) row.head_ref = details->head_ref;
      row.checks = details->checks;
    }
    if (approvals) row.approvals = std::move(*approvals);
    auto clone = repo_paths.find(item.repo);
    // The local analysis runs only for a reported conflict with a known base and a clone. If the
    // mergeability read failed, the state is still "unknown" and no analysis is made.
    if (row.mergeable_state == "dirty" && !row.base_ref.empty() && clone != repo_paths.end()) {
      auto conflicts = github::analyze_pr_conflicts(clone->second, item.number, row.base_ref);
      if (conflicts) row.conflict_files = std::move(*conflicts);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace merge_queue
