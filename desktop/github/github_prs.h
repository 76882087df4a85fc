// Pull requests on GitHub: the repository behind a local folder, open pull requests, one pull request's
// details, diff and writes (approve, merge, update branch), the user's own open pull requests, mutual
// follows, and the workspace checks of a folder's branch. Every record is built from one answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/github/github_client.h"
#include "kg/knowledge_graph.h"

namespace github {

struct PullRequest {
  std::uint64_t number = 0;
  std::string title;
  std::string author;
  std::string repo;
  std::string state;
  std::optional<std::string> body;
  std::string updated_at;
  std::string head_ref;
};

struct CheckRun {
  std::string name;
  std::string status;
  std::optional<std::string> conclusion;
  std::optional<std::string> html_url;
};

struct Review {
  std::string author;
  std::string state;
  std::string body;
  std::string submitted_at;
};

struct PrDetails {
  std::vector<CheckRun> checks;
  std::vector<Review> reviews;
  std::string head_ref;
  std::string base_ref;
  std::string state = "open";
  bool merged = false;
  bool approved = false;
  // Reviewers whose latest deciding review is an approval, with or without text.
  std::vector<std::string> approved_by;
  // The head commit the checks belong to (not sent to the page): a merge names it, so a newer push is refused.
  std::string head_sha;
  // Why the check runs could not be read (not sent to the page): no list is no verdict.
  std::optional<std::string> checks_error;
};

// A pull request's mergeability as GitHub reports it.
struct PrMeta {
  std::optional<bool> mergeable;  // none while GitHub computes it
  std::string mergeable_state = "unknown";
  std::string base_ref;
  std::string head_ref;
};

// A reviewer's standing review: the latest deciding one (APPROVED, CHANGES_REQUESTED) when there is one
// and it was not dismissed, else the latest COMMENTED.
struct PrApproval {
  std::string author;
  std::string state;
  std::string submitted_at;
};

struct GhFriend {
  std::string login;
  std::string avatar_url;
};

Json to_json(const PullRequest& pr);
Json to_json(const CheckRun& run);
Json to_json(const PrDetails& details);
Json to_json(const GhFriend& user);
Json to_json(const PrApproval& approval);
CheckRun check_run_from(const Json& row);

// The GitHub owner/name of an origin address, none for other hosts and forms; credentials are dropped.
std::optional<std::string> owner_repo_from_remote(const std::string& remote);
std::optional<std::string> owner_repo_from_git(const std::string& folder);
std::optional<std::string> repo_web_url(const std::string& folder);
std::optional<std::string> current_git_branch(const std::string& folder);

core::Result<std::vector<PullRequest>> repo_prs(const std::string& repo);
core::Result<std::vector<PullRequest>> workspace_prs(const std::string& folder);
// Every page of the head commit's check runs and of the reviews is read: one failing run or one later
// change request anywhere decides.
core::Result<PrDetails> pr_details(const std::string& repo, std::uint64_t number);
core::Result<PrMeta> pr_meta(const std::string& repo, std::uint64_t number);
// Oldest first by submitted_at.
core::Result<std::vector<PrApproval>> pr_approvals(const std::string& repo, std::uint64_t number);
core::Result<std::string> pr_diff(const std::string& repo, std::uint64_t number);
core::Result<void> approve_pr(const std::string& repo, std::uint64_t number, const std::optional<std::string>& body);
// With `sha`, GitHub refuses (409) when the head has moved on since.
core::Result<void> merge_pr(const std::string& repo, std::uint64_t number, const std::string& method,
                            const std::optional<std::string>& sha = std::nullopt);
core::Result<void> update_pr_branch(const std::string& repo, std::uint64_t number);
core::Result<std::vector<PullRequest>> my_open_prs();
core::Result<std::vector<GhFriend>> list_mutual_follows();

// The pull request of the folder's branch with its checks, or null when it has none. A merged pull request
// (seen in the details, or the folder's last one once it leaves the open list) goes to the outcome recorder
// on a detached thread.
core::Result<Json> workspace_checks(const std::string& folder);

using OutcomeRecorder = std::function<void(const kg::OutcomeReq&)>;
// Replaces the recorder (the graph's by default); tests record what it is given.
void set_outcome_recorder(OutcomeRecorder recorder);

}  // namespace github
