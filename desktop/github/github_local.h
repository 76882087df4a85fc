// Local git work on a pull request of a clone: which files would conflict when it merges into its base
// (computed in the object store, touching no branch, index or working tree), a review worktree under
// `.quorvane/worktrees` on the pull request's head, and a checkout of the head in the clone itself. Every
// git child runs without a shell, with standard input closed and a time limit; fetches never prompt.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "desktop/github/github_client.h"

namespace github {

struct PrWorktree {
  std::string path;
  std::string branch;
};

Json to_json(const PrWorktree& worktree);

// Refuses names that begin with "-", are exactly "HEAD" or hold a NUL.
bool acceptable_branch_name(const std::string& name);

core::Result<std::vector<std::string>> analyze_pr_conflicts(const std::string& repo, std::uint64_t number,
                                                            const std::string& base);
core::Result<PrWorktree> checkout_pr_worktree(const std::string& repo, std::uint64_t number, const std::string& head);
core::Result<void> checkout_pr(const std::string& repo, std::uint64_t number, const std::string& head);

// The time limit of every fetch here (tests shorten it).
void set_fetch_limit(std::chrono::milliseconds limit);

}  // namespace github
