// The merge queue's two GitHub-facing steps: one tick, which advances the head of the queue by at most one
// step (drop, block with a reason, update its branch, wait for checks, or merge), and the inspection of
// every queued pull request for the queue view. The queue's records are pr_watch's; neither holds the
// state lock across a request.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "desktop/github/github_prs.h"
#include "desktop/github/pr_watch.h"

namespace merge_queue {

using Json = nlohmann::ordered_json;

// The queue after one step. A tick started while another runs answers the queue as it stands and sends
// nothing: two ticks judging one head could merge it twice or undo each other's status.
core::Result<std::vector<pr_watch::MergeQueueItem>> tick();

struct ItemDetail {
  pr_watch::MergeQueueItem item;
  std::optional<bool> mergeable;
  std::string mergeable_state = "unknown";
  std::vector<github::CheckRun> checks;
  std::vector<github::PrApproval> approvals;
  std::vector<std::string> conflict_files;
  std::string base_ref;
  std::string head_ref;
};

Json to_json(const ItemDetail& detail);

// One row per queued item, in queue order; per-item failures degrade to the defaults. `repo_paths` maps
// owner/name to a local clone, used for the conflicting files of a "dirty" pull request.
std::vector<ItemDetail> inspect(const std::map<std::string, std::string>& repo_paths);

}  // namespace merge_queue
