#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/git/git.h"
#include "desktop/git/git_test_support.h"

namespace git {
namespace {

namespace fs = std::filesystem;

using namespace std::string_literals;
using testing::Repo;
using testing::run;
using testing::write;

TEST(StatusListing, ReadsTheNulSeparatedPorcelainWithRealNames) {
  struct Case {
    std::string listing;
    std::vector<std::tuple<std::string, std::string, bool>> expected;  // path, status, staged
  };
  const Case cases[] = {
      {"R  new.txt\0old.txt\0"s, {{"new.txt", "R", true}}},
      {" D gone\0"s, {{"gone", "D", false}}},
      {"UU both\0"s, {{"both", "U", true}}},
      {"?? new dir/file\0"s, {{"new dir/file", "?", false}}},
      {" M -lead\0 T kind\0MM ü\0"s, {{"-lead", "M", false}, {"kind", "M", false}, {"ü", "M", true}}},
      {"A  \"quoted\"\0C  copy\0src\0 M after\0"s,
       {{"\"quoted\"", "A", true}, {"copy", "C", true}, {"after", "M", false}}},
      {"x\0"s, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::tuple<std::string, std::string, bool>> got;
    for (const auto& change : parse_status(c.listing)) got.emplace_back(change.path, change.status, change.staged);
    EXPECT_EQ(got, c.expected) << c.listing;
  }
}

TEST(LogLine, DecorationsKeepBranchesAndTagsAndDropRemoteDuplicates) {
  struct Case {
    std::string decorations;
    std::vector<std::string> refs;
    bool is_head;
  };
  const Case cases[] = {
      {"HEAD -> main, origin/main, origin/HEAD, tag: stable", {"main", "stable"}, true},
      {"origin/feature", {"origin/feature"}, false},
      {"HEAD, upstream/main, main", {"upstream/main", "main"}, true},
      {"grafted, , topic", {"topic"}, false},
      {"", {}, false},
  };
  for (const auto& c : cases) {
    auto commit = parse_log_line("h1\x1fh\x1fp1 p2\x1f" + c.decorations + "\x1fsubject\x1f" "Ann\x1f" "2 days ago");
    EXPECT_EQ(commit.refs, c.refs) << c.decorations;
    EXPECT_EQ(commit.is_head, c.is_head) << c.decorations;
    EXPECT_EQ(commit.parents, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(commit.date, "2 days ago");
  }
  auto short_line = parse_log_line("only-hash");
  EXPECT_EQ(short_line.hash, "only-hash");
  EXPECT_TRUE(short_line.subject.empty() && short_line.parents.empty()) << "missing fields are empty, never a failure";
}

TEST(Overview, OutsideARepositoryIsEmpty) {
  pty::testing::TempDir outside;
  auto view = overview(outside.path().string());
  EXPECT_FALSE(view.is_repo);
  EXPECT_EQ(view.branch, "");
  EXPECT_EQ(view.upstream, std::nullopt);
  EXPECT_TRUE(view.changes.empty() && view.commits.empty());
  EXPECT_EQ(current_branch(outside.path().string()), std::nullopt);
}

TEST(Overview, ListsOddNamesOnceWithTheirRealNames) {
  Repo repo;
  repo.commit("tracked.txt", "one\n", "first");
  repo.add_origin();
  run(repo.path(), {"branch", "-q", "--set-upstream-to=origin/main"});
  repo.commit("tracked.txt", "two\n", "second");
  write(repo.path() / "with space.txt", "s\n");
  write(repo.path() / "ünïcode.txt", "u\n");
  write(repo.path() / "-lead", "l\n");
  write(repo.path() / "dir/nested file", "n\n");

  auto view = overview(repo.str());
  ASSERT_TRUE(view.is_repo);
  EXPECT_EQ(view.branch, "main");
  EXPECT_EQ(view.upstream, "origin/main");
  EXPECT_EQ(view.ahead, 1u);
  EXPECT_EQ(view.behind, 0u);
  std::vector<std::string> paths;
  for (const auto& change : view.changes) {
    EXPECT_EQ(change.status, "?");
    paths.push_back(change.path);
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"-lead", "dir/nested file", "with space.txt", "ünïcode.txt"}));
  ASSERT_EQ(view.commits.size(), 2u);
  EXPECT_TRUE(view.commits[0].is_head);
  EXPECT_EQ(view.commits[0].refs, std::vector<std::string>{"main"});
  EXPECT_EQ(view.commits[1].refs, std::vector<std::string>{"origin/main"});
  EXPECT_EQ(view.commits[1].subject, "first");
  EXPECT_EQ(view.commits[0].parents, std::vector<std::string>{view.commits[1].hash});
}

TEST(Overview, DetachedHeadAndNoUpstream) {
  Repo repo;
  repo.commit("a", "a\n", "first");
  run(repo.path(), {"checkout", "-q", "--detach"});
  auto view = overview(repo.str());
  auto hash = run(repo.path(), {"rev-parse", "--short", "HEAD"});
  hash.pop_back();
  EXPECT_EQ(view.branch, "detached@" + hash);
  EXPECT_EQ(view.upstream, std::nullopt);
  EXPECT_EQ(view.ahead + view.behind, 0u);
  ASSERT_EQ(view.commits.size(), 1u);
  EXPECT_TRUE(view.commits[0].is_head);
  EXPECT_EQ(view.commits[0].refs, std::vector<std::string>{"main"}) << "nothing is added for the detached HEAD";
}

TEST(WorkingDiff, TrackedChangesThenUntrackedFilesAsNewFiles) {
  Repo repo;
  repo.commit("a.txt", "one\n", "first");
  write(repo.path() / ".gitignore", "ignored.log\n");
  run(repo.path(), {"add", ".gitignore"});
  run(repo.path(), {"commit", "-q", "-m", "ignore"});
  EXPECT_EQ(working_diff(repo.str()), "") << "a clean tree";

  write(repo.path() / "a.txt", "two\n");
  auto tracked = working_diff(repo.str());
  EXPECT_TRUE(tracked.starts_with("diff --git a/a.txt b/a.txt"));
  EXPECT_FALSE(tracked.ends_with("\n")) << "the tracked part alone has no line end at its end";

  write(repo.path() / "new.txt", "fresh\n");
  write(repo.path() / "ignored.log", "noise\n");
  auto both = working_diff(repo.str());
  ASSERT_TRUE(both.starts_with(tracked + "\ndiff --git a/new.txt b/new.txt\nnew file mode 100644\n")) << both;
  EXPECT_TRUE(both.ends_with("+fresh\n"));
  EXPECT_EQ(both.find("ignored.log"), std::string::npos);
}

TEST(WorkingDiff, WithoutCommitsHoldsOnlyTheUntrackedFiles) {
  Repo repo;
  write(repo.path() / "first.txt", "x\n");
  auto diff = working_diff(repo.str());
  EXPECT_TRUE(diff.starts_with("diff --git a/first.txt b/first.txt\nnew file mode 100644\n")) << diff;
}

TEST(WorkingDiff, OneRunForUntrackedFilesMatchesOneProcessPerFileByteForByte) {
  Repo repo;
  repo.commit("a.txt", "one\n", "first");
  write(repo.path() / "a.txt", "changed  \n");
  const char* names[] = {"with space.txt", "ünï.txt", "-lead", "star*name", "[brackets]", "empty", "dir/deep/f.txt",
                         "trailing.txt", "nonl"};
  for (const char* name : names) write(repo.path() / name, std::string("line of ") + name + "\n");
  write(repo.path() / "empty", "");
  write(repo.path() / "trailing.txt", "text   \n\n\n");
  write(repo.path() / "nonl", "no newline");
  write(repo.path() / "binary.bin", "\0\1\2"s);
  std::filesystem::create_symlink("a.txt", repo.path() / "link");
  std::filesystem::permissions(repo.path() / "nonl", std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);

  std::string expected = git(repo.str(), {"diff", "HEAD"}).value_or("");
  detail::append_untracked_one_by_one(expected, repo.str(), detail::untracked_files(repo.str()));
  auto diff = working_diff(repo.str());
  EXPECT_EQ(diff, expected);
  for (const char* name : names) EXPECT_NE(diff.find(name), std::string::npos) << name;
  EXPECT_EQ(run(repo.path(), {"status", "--porcelain"}).find("A "), std::string::npos) << "the real index is untouched";
}

TEST(BranchOptions, DefaultRefFollowsOriginHeadThenMainMasterThenCurrent) {
  Repo repo;
  repo.commit("a", "a\n", "first");
  auto options = branch_options(repo.str());
  EXPECT_EQ(options.default_ref, "main") << "a local main without remotes";

  run(repo.path(), {"branch", "master"});
  run(repo.path(), {"switch", "-q", "-c", "topic"});
  run(repo.path(), {"branch", "-q", "-D", "main"});
  EXPECT_EQ(branch_options(repo.str()).default_ref, "master");
  run(repo.path(), {"branch", "-q", "-D", "master"});
  EXPECT_EQ(branch_options(repo.str()).default_ref, "topic") << "neither: the current branch";
  run(repo.path(), {"checkout", "-q", "--detach"});
  options = branch_options(repo.str());
  EXPECT_EQ(options.current, "") << "never the detached@ form";
  EXPECT_EQ(options.default_ref, "");

  run(repo.path(), {"switch", "-q", "-c", "main"});
  repo.add_origin();
  run(repo.path(), {"push", "-q", "origin", "main:master", "main:develop"});
  run(repo.origin(), {"update-ref", "refs/pull/7/head", "main"});
  run(repo.path(), {"fetch", "-q", "origin"});
  options = branch_options(repo.str());
  EXPECT_EQ(options.default_ref, "origin/main") << "origin/main before origin/master";
  EXPECT_EQ(options.remote, (std::vector<std::string>{"origin/develop", "origin/main", "origin/master"}))
      << "no pull-request refs, no HEAD";
  run(repo.path(), {"remote", "set-head", "origin", "develop"});
  options = branch_options(repo.str());
  EXPECT_EQ(options.default_ref, "origin/develop");
  EXPECT_EQ(std::count(options.remote.begin(), options.remote.end(), "origin/HEAD"), 0);

  pty::testing::TempDir outside;
  EXPECT_FALSE(branch_options(outside.path().string()).is_repo);
}

TEST(RepoMap, ListsMainDetachedLockedAndStaleWorktreesWithCounts) {
  Repo repo;
  repo.commit("a", "a\n", "first");
  repo.add_origin();
  run(repo.path(), {"branch", "-q", "--set-upstream-to=origin/main"});
  repo.commit("a", "b\n", "ahead");
  write(repo.path() / "untracked one", "x");
  write(repo.path() / "a", "dirty\n");
  const auto held = repo.folder("held wt");
  run(repo.path(), {"worktree", "add", "-q", "-b", "held", "--", held.string()});
  const auto detached = repo.folder("detached");
  run(repo.path(), {"worktree", "add", "-q", "--detach", "--", detached.string()});
  const auto gone = repo.folder("gone");
  run(repo.path(), {"worktree", "add", "-q", "-b", "gone", "--", gone.string()});
  std::filesystem::remove_all(gone);
  run(repo.path(), {"worktree", "lock", "--reason", "on a stick", "--", detached.string()});

  auto map = repo_map(repo.str());
  ASSERT_TRUE(map.is_repo);
  ASSERT_EQ(map.worktrees.size(), 4u);
  auto at = [&](const fs::path& path) -> const WorktreeStatus& {
    auto found = std::find_if(map.worktrees.begin(), map.worktrees.end(), [&](auto& w) { return w.path == path.string(); });
    EXPECT_NE(found, map.worktrees.end()) << path;
    return found == map.worktrees.end() ? map.worktrees[0] : *found;
  };
  const auto& main = map.worktrees[0];
  EXPECT_TRUE(main.is_main);
  EXPECT_EQ(main.branch, "main");
  EXPECT_EQ(main.head.size(), 8u);
  EXPECT_EQ(main.dirty, 2u);
  EXPECT_EQ(main.ahead, 1u);
  EXPECT_EQ(main.path, fs::canonical(repo.path()).string());
  EXPECT_EQ(at(held).branch, "held") << "a folder name with a space";
  EXPECT_FALSE(at(held).is_main);
  EXPECT_TRUE(at(detached).detached && at(detached).locked);
  EXPECT_EQ(at(detached).branch, "");
  EXPECT_TRUE(at(gone).prunable);
  EXPECT_EQ(at(gone).dirty + at(gone).ahead + at(gone).behind, 0u);

  auto held_branch = std::find_if(map.branches.begin(), map.branches.end(), [](auto& b) { return b.name == "held"; });
  ASSERT_NE(held_branch, map.branches.end());
  EXPECT_EQ(held_branch->worktree_path, held.string());
  run(repo.path(), {"branch", "free"});
  auto branches = local_branches(repo.str());
  auto free_branch = std::find_if(branches.begin(), branches.end(), [](auto& b) { return b.name == "free"; });
  ASSERT_NE(free_branch, branches.end());
  EXPECT_EQ(free_branch->worktree_path, std::nullopt);

  pty::testing::TempDir outside;
  EXPECT_FALSE(repo_map(outside.path().string()).is_repo);
}

TEST(UnmergedCount, CountsOnlyCommitsFoundNowhereElseAndFailsLoudly) {
  Repo repo;
  repo.commit("a", "a\n", "first");
  repo.add_origin();
  run(repo.path(), {"switch", "-q", "-c", "merged"});
  run(repo.path(), {"switch", "-q", "-c", "pushed"});
  repo.commit("p", "1\n", "p1");
  repo.commit("p", "2\n", "p2");
  run(repo.path(), {"push", "-q", "origin", "pushed"});
  run(repo.path(), {"switch", "-q", "-c", "lonely"});
  repo.commit("l", "1\n", "l1");
  run(repo.path(), {"switch", "-q", "main"});
  run(repo.path(), {"branch", "-q", "-f", "lonely", "pushed"});
  repo.commit("m", "1\n", "m1");
  run(repo.path(), {"switch", "-q", "-c", "two", "main~1"});
  repo.commit("t", "1\n", "t1");
  repo.commit("t", "2\n", "t2");
  run(repo.path(), {"switch", "-q", "main"});

  const std::pair<std::string, std::uint32_t> cases[] = {{"merged", 0}, {"pushed", 0}, {"two", 2}, {"-rf", 0}, {"", 0}};
  for (const auto& [branch, expected] : cases) {
    auto count = branch_unmerged_count(repo.str(), branch);
    ASSERT_TRUE(count) << branch;
    EXPECT_EQ(*count, expected) << branch;
  }
  EXPECT_FALSE(branch_unmerged_count(repo.str(), "no-such-branch")) << "an unknown count is an error, never 0";
  pty::testing::TempDir outside;
  EXPECT_FALSE(branch_unmerged_count(outside.path().string(), "main"));
}

TEST(RepoIdentity, NeverCarriesCredentialsOfTheOriginAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://user:token@host.invalid/o/r.git", "https://host.invalid/o/r"},
      {"https://token@host.invalid/o/r", "https://host.invalid/o/r"},
      {"ssh://git@host.invalid:22/o/r.git", "ssh://host.invalid:22/o/r"},
      {"https://host.invalid/o/r@v2", "https://host.invalid/o/r@v2"},
      {"git@host.invalid:o/r.git", "git@host.invalid:o/r"},
  };
  for (const auto& [url, id] : cases) {
    Repo repo;
    run(repo.path(), {"remote", "add", "origin", url});
    auto identity = repo_identity(repo.str());
    ASSERT_TRUE(identity) << url;
    EXPECT_EQ(identity->first, id) << url;
    EXPECT_EQ(identity->second, "r" + std::string(url.ends_with("@v2") ? "@v2" : ""));
  }
}

}  // namespace
}  // namespace git
