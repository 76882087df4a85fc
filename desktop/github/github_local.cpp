/*
 * Runs git on a local repository to find a pull request's merge conflicts or to check it out, in a
 * separate worktree or in place. Both checkouts fetch the pull request's head, pin it as a commit
 * id and then try two branch names in turn: its own and `review/pr-<number>`. A branch is reset
 * only after `branch_may_move` agrees, so local commits are not lost. `git` reports how the
 * process ended, and `run_git` reduces that to trimmed output or an error.
 */
#include "desktop/github/github_local.h"

#include <atomic>
#include <filesystem>
#include <optional>

#include "core/child_process.h"
#include "core/utf8_lossy.h"
#include "desktop/agents/agent_session.h"
#include "desktop/github/github_text.h"

namespace github {
namespace {

namespace fs = std::filesystem;

// Atomic because `set_fetch_limit` may store a value while fetches on other threads read it.
std::atomic<std::int64_t> fetch_limit_ms{30'000};
constexpr auto kGitLimit = std::chrono::seconds(120);

// Runs git in `folder`; an error only when it cannot start. A fetch never waits for a password.
core::Result<core::ChildOutcome> git(const std::string& folder, std::vector<std::string> args, bool fetch = false) {
  // The arguments reach git as a list and not through a shell, so blanks in a folder or branch
  // name need no quoting.
  args.insert(args.begin(), {"git", "-C", folder});
  core::ChildOptions options;
  options.deadline = fetch ? std::chrono::milliseconds(fetch_limit_ms.load()) : std::chrono::milliseconds(kGitLimit);
  if (fetch) {
    // Each entry closes one way of asking: the terminal, the two helper programs, where `true`
    // answers with nothing, and ssh itself. A fetch without credentials then fails soon instead of
    // using up its whole time limit.
    options.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", "true"}, {"SSH_ASKPASS", "true"},
                   {"GIT_SSH_COMMAND", "ssh -oBatchMode=yes"}};
  }
  return core::run_child(args, options);
}

std::string system_text(const core::Error& error) {
  // run_child says "failed to run git: <reason>"; some answers want the reason alone.
  const std::string prefix = "failed to run git: ";
  return error.message.starts_with(prefix) ? error.message.substr(prefix.size()) : error.message;
}

// Whole seconds only: 30000 ms gives "30s" and 1500 ms gives "1s".
std::string limit_text() { return "git took longer than " + std::to_string(fetch_limit_ms.load() / 1000) + "s"; }

// The module's git wrapper: trimmed standard output, or "git <first argument> failed".
core::Result<std::string> run_git(const std::string& folder, std::vector<std::string> args, bool fetch = false) {
  // Copied before `args` is moved away, for the error text. `args` must not be empty.
  std::string first = args.front();
  QV_TRY(auto outcome, git(folder, std::move(args), fetch));
  // Tested first, because a process stopped at the limit has not succeeded either and would be
  // reported as a plain failure.
  if (outcome.timed_out) return core::fail(limit_text(), core::ErrorKind::timeout);
  if (!outcome.succeeded()) return core::fail("git " + first + " failed");
  // Git ends its output with a line end, which would otherwise become part of a commit id or path.
  return trim_blank(core::utf8_lossy(outcome.out));
}

// All worktrees of a repository share one common git folder, so equal results mean the same
// repository. Links are resolved so that two spellings of a path compare equal. Empty means that
// git gave no answer, and callers must not treat it as a match.
std::string common_dir(const std::string& folder) {
  auto out = run_git(folder, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!out) return "";
  std::error_code error;
  auto canonical = fs::weakly_canonical(*out, error);
  return error ? *out : canonical.string();
}

// A local branch may be moved to `commit` only when it does not exist yet or holds nothing the commit lacks.
bool branch_may_move(const std::string& folder, const std::string& branch, const std::string& commit) {
  auto exists = git(folder, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch});
  if (!exists || !exists->succeeded()) return true;
  // Succeeds when the branch's tip is part of the commit's history, the same commit included. With
  // the pull request at A-B, a branch at A may move, while one at A-C may not, as C would be lost.
  // If git cannot tell, the branch stays.
  auto ancestor = git(folder, {"merge-base", "--is-ancestor", "refs/heads/" + branch, commit});
  return ancestor && ancestor->succeeded();
}

std::string repository_name(const std::string& repo) {
  // Trailing slashes go first, since the last component of "/src/app/" would be empty;
  // "/src/app//" gives "app". A lone "/" is kept and ends up as "repo".
  std::string path = repo;
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  std::string name = fs::path(path).filename().string();
  if (name.empty() || name == "/" || name == "." || name == ".." || !core::is_utf8(name)) return "repo";
  return name;
}

// Pull request 7 without a head name gives `pr-7`. Any other name is checked before it becomes a
// git argument.
core::Result<std::string> branch_for(std::uint64_t number, const std::string& head) {
  if (head.empty()) return "pr-" + std::to_string(number);
  if (!acceptable_branch_name(head)) return core::fail("invalid branch name: '" + head + "'", core::ErrorKind::invalid);
  return head;
}

}  // namespace

Json to_json(const PrWorktree& worktree) {
  Json answer = Json::object();
  answer["path"] = worktree.path;
  answer["branch"] = worktree.branch;
  return answer;
}

// A leading dash would be read as an option, and a NUL byte would cut the argument short. An empty
// name passes, so callers deal with that themselves.
bool acceptable_branch_name(const std::string& name) {
  return !name.starts_with('-') && name != "HEAD" && name.find('\0') == std::string::npos;
}

void set_fetch_limit(std::chrono::milliseconds limit) { fetch_limit_ms = limit.count(); }

// Fetches both sides and merges them without touching the working tree or any branch. An empty
// list means that they merge without conflicts.
core::Result<std::vector<std::string>> analyze_pr_conflicts(const std::string& repo, std::uint64_t number,
                                                            const std::string& base) {
  if (base.empty() || !acceptable_branch_name(base)) {
    return core::fail("invalid base ref: '" + base + "'", core::ErrorKind::invalid);
  }
  // Refs outside `refs/heads` do not appear as branches. The number keeps analyses of different
  // pull requests apart.
  const std::string pr_ref = "refs/quorvane/pr-" + std::to_string(number);
  const std::string base_ref = "refs/quorvane/base-" + std::to_string(number);
  auto remove_refs = [&] {
    (void)git(repo, {"update-ref", "-d", pr_ref});
    (void)git(repo, {"update-ref", "-d", base_ref});
  };
  // For number 7 and base main this maps `refs/pull/7/head` to `refs/quorvane/pr-7` and
  // `refs/heads/main` to `refs/quorvane/base-7`. The leading plus allows a ref left from before to
  // be replaced even when the history was rewritten.
  auto fetched = git(repo, {"fetch", "--quiet", "--no-tags", "origin", "+refs/pull/" + std::to_string(number) + "/head:" + pr_ref,
                            "+refs/heads/" + base + ":" + base_ref},
                     true);
  if (!fetched) return core::fail(system_text(fetched.error()));
  if (!fetched->succeeded()) {
    // A fetch that failed half-way may have written one side: nothing of it stays.
    remove_refs();
    if (fetched->timed_out) return core::fail(limit_text(), core::ErrorKind::timeout);
    return core::fail("git fetch failed");
  }
  auto merged = git(repo, {"merge-tree", "--write-tree", "--name-only", "--no-messages", base_ref, pr_ref});
  // Removed before the result is looked at, so that every return below leaves no refs behind.
  remove_refs();
  if (!merged) return core::fail(system_text(merged.error()));
  // Exit status 0 is a clean merge and 1 one with conflicts; both are answers. The status counts
  // only if the process ended by itself.
  if (!merged->exited || merged->timed_out || (merged->exit_status != 0 && merged->exit_status != 1)) {
    return core::fail("git merge-tree failed (requires git >= 2.38)");
  }
  std::vector<std::string> files;
  if (merged->exit_status == 0) return files;
  // The first line is the id of the merged tree, and the conflicting paths follow:
  // "<id>\na.txt\nb.txt\n" gives a.txt and b.txt. The empty piece after the last line end is
  // skipped.
  std::string out = core::utf8_lossy(merged->out);
  std::size_t start = 0;
  bool first = true;
  while (start <= out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    if (!first) {
      std::string path = trim_blank(line);
      if (!path.empty()) files.push_back(path);
    }
    first = false;
    start = end + 1;
  }
  return files;
}

core::Result<PrWorktree> checkout_pr_worktree(const std::string& repo, std::uint64_t number, const std::string& head) {
  QV_TRY(std::string branch, branch_for(number, head));
  QV_TRY_VOID(run_git(repo, {"fetch", "--quiet", "--no-tags", "origin", "pull/" + std::to_string(number) + "/head"}, true));
  // Read right after the fetch, because the next one overwrites FETCH_HEAD; from here on the
  // commit id is used.
  QV_TRY(std::string commit, run_git(repo, {"rev-parse", "FETCH_HEAD"}));
  // Repository /src/app with number 7 gives `app-pr-7`, so a second call finds the same folder.
  // Another repository named app gets that path too, which the check below detects.
  const fs::path folder = desktop::agent_session::home() / ".quorvane" / "worktrees" / (repository_name(repo) + "-pr-" + std::to_string(number));
  const std::string path = core::utf8_lossy(folder.string());
  const std::string fallback = "review/pr-" + std::to_string(number);

  std::error_code error;
  // Looks at the entry itself, so a link that leads nowhere also counts as being in the way.
  if (fs::exists(fs::symlink_status(folder, error))) {
    // Reused only when it is a worktree of this very repository.
    std::string mine = common_dir(repo);
    if (mine.empty() || common_dir(path) != mine) {
      return core::fail("the folder " + path + " is in the way and is not a worktree of this repository", core::ErrorKind::conflict);
    }
    // The checkout can fail although the branch may move, for instance when another worktree has
    // it checked out; the fallback name is then tried.
    for (const std::string& candidate : {branch, fallback}) {
      if (!branch_may_move(path, candidate, commit)) continue;
      if (run_git(path, {"checkout", "-B", candidate, commit})) return PrWorktree{path, candidate};
    }
    return core::fail("couldn't reuse the existing review worktree \xe2\x80\x94 it may have uncommitted changes",
                      core::ErrorKind::conflict);
  }
  fs::create_directories(folder.parent_path(), error);
  // The error code decides, as `create_directories` also returns false when the folder was already
  // there.
  if (error) return core::fail(error.message(), core::ErrorKind::io);
  (void)run_git(repo, {"worktree", "prune"});
  // The prune before this clears records of worktrees whose folders were deleted; such a record
  // could keep its branch or path reserved and make the add fail.
  for (const std::string& candidate : {branch, fallback}) {
    if (!branch_may_move(repo, candidate, commit)) continue;
    if (run_git(repo, {"worktree", "add", path, "-B", candidate, commit})) return PrWorktree{path, candidate};
  }
  return core::fail("git worktree add failed");
}

core::Result<void> checkout_pr(const std::string& repo, std::uint64_t number, const std::string& head) {
  QV_TRY(std::string branch, branch_for(number, head));
  auto fetched = git(repo, {"fetch", "--quiet", "--no-tags", "origin", "pull/" + std::to_string(number) + "/head"}, true);
  if (!fetched) return core::fail(system_text(fetched.error()));
  if (fetched->timed_out) return core::fail(limit_text(), core::ErrorKind::timeout);
  if (!fetched->succeeded()) return core::fail("git fetch failed");
  QV_TRY(std::string commit, run_git(repo, {"rev-parse", "FETCH_HEAD"}));
  // As for review worktrees, -B never resets a branch holding work the pull request lacks.
  const std::string fallback = "review/pr-" + std::to_string(number);
  // The fallback serves only when the first branch holds commits of its own. Once a branch may
  // move, a failed checkout ends the call, unlike in the worktree version, which goes on to the
  // next name.
  for (const std::string& candidate : {branch, fallback}) {
    if (!branch_may_move(repo, candidate, commit)) continue;
    auto checked = git(repo, {"checkout", "-B", candidate, commit});
    if (!checked) return core::fail(system_text(checked.error()));
    if (!checked->succeeded()) return core::fail("git checkout failed");
    return {};
  }
  return core::fail("the branches " + branch + " and " + fallback + " hold commits the pull request lacks; neither is reset",
                    core::ErrorKind::conflict);
}

}  // namespace github
