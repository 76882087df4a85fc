// The git module: repository questions answered by the `git` command line (no git library, never a
// shell: every argument reaches git as an argument of its own). The queries never report git's own
// failures: a folder outside a repository, a missing git or a failing command give empty or zero values.
// Every function blocks while its git children run; none keeps state between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace git {

// Runs `git -C folder args...` with this process's environment and standard input on the null device.
// The answer is standard output with trailing white space removed, or none when git cannot start, ends
// unsuccessfully or prints something that is not UTF-8. Standard error is discarded.
std::optional<std::string> git(const std::string& folder, const std::vector<std::string>& args);

// The branch of HEAD, "detached@" + the short hash when HEAD is detached, none when it cannot be told.
std::optional<std::string> current_branch(const std::string& folder);

// A repository's identity for the pane environment: (id, name) from the origin remote's address, else
// ("path:" + top-level folder, its last component); none outside a repository or without git. The
// address loses any user name and password it carries, so no credential reaches a pane's environment.
std::optional<std::pair<std::string, std::string>> repo_identity(const std::string& folder);

// An address without the user information of a "scheme://user:secret@host/..." form.
std::string without_credentials(const std::string& url);

struct GitFileChange {
  std::string path;    // the real name relative to the repository root (the new name of a rename)
  std::string status;  // "?", "M", "A", "D", "R", "C" or "U"
  bool staged = false;
};

struct GitCommit {
  std::string hash;
  std::string short_hash;
  std::vector<std::string> parents;
  std::vector<std::string> refs;
  bool is_head = false;
  std::string subject;
  std::string author;
  std::string date;
};

struct GitOverview {
  bool is_repo = false;
  std::string branch;
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::vector<GitFileChange> changes;
  std::vector<GitCommit> commits;
};

// Branch, upstream, counts, changed files and the last 120 commits of the checkout at `folder`.
GitOverview overview(const std::string& folder);

// The changes of a `status --porcelain=v1 -z` listing, in git's order.
std::vector<GitFileChange> parse_status(const std::string& listing);

// One line of the overview's log format (seven fields separated by 0x1F).
GitCommit parse_log_line(const std::string& line);

// Tracked changes against HEAD, then every untracked, not ignored file as a new-file diff.
std::string working_diff(const std::string& folder);

struct BranchInfo {
  std::string name;
  std::optional<std::string> worktree_path;
};

struct BranchOptions {
  bool is_repo = false;
  std::string current;
  std::string default_ref;
  std::vector<BranchInfo> local;
  std::vector<std::string> remote;
};

struct WorktreeStatus {
  std::string path;
  std::string branch;
  std::string head;
  bool is_main = false;
  bool detached = false;
  bool locked = false;
  bool prunable = false;
  std::uint32_t dirty = 0;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
};

struct RepoMap {
  bool is_repo = false;
  std::vector<WorktreeStatus> worktrees;
  std::vector<BranchInfo> branches;
};

std::vector<BranchInfo> local_branches(const std::string& folder);
BranchOptions branch_options(const std::string& folder);
RepoMap repo_map(const std::string& folder);

// The worktrees of a `worktree list --porcelain -z` listing, counts left at 0.
std::vector<WorktreeStatus> parse_worktree_list(const std::string& listing);

// Commits of the local branch that no other branch, remote-tracking branch or tag holds. 0 without running
// git for an empty name, one beginning with "-" or holding NUL; an error when git fails, because callers
// delete the branch on 0 and an unknown count must keep it.
core::Result<std::uint32_t> branch_unmerged_count(const std::string& folder, const std::string& branch);

// The fetch's time limit: long enough for a slow remote, short enough that a hung one cannot hold a
// worktree creation for good.
constexpr std::chrono::milliseconds kFetchLimit{30'000};

// Fetches one branch of a configured remote, given as "remote/branch", without ever asking for input.
// Anything else (a local branch, an unknown remote, an unsafe ref) succeeds without running a fetch. The
// errors: git's first line of standard error without "fatal: ", "git fetch failed", "failed to run git: "
// + the system's text, or "git took longer than <limit>s" when the whole process group was killed at it.
core::Result<void> fetch_base(const std::string& folder, const std::string& base_ref,
                              std::chrono::milliseconds limit = kFetchLimit);

}  // namespace git

namespace git::detail {
// The working diff's untracked part one git process per file: the slow, plain form the one-run form must
// match byte for byte (kept as its fallback and for the test that checks it).
std::vector<std::string> untracked_files(const std::string& folder);
void append_untracked_one_by_one(std::string& diff, const std::string& folder, const std::vector<std::string>& files);
}  // namespace git::detail
