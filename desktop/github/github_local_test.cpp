/*
 * Runs the conflict analysis, the review worktree and the checkout in the clone against real git
 * repositories and compares the results with what git itself reports. Each test builds its own
 * Repos: an author's clone pushes commits to refs/pull/N/head on the origin, and the clone under
 * test has to fetch them from there. Steps inside a test build on the branches and folders left by
 * the steps before them, so their order matters.
 */
#include "desktop/github/github_local.h"

#include <algorithm>

#include "desktop/git/git_test_support.h"
#include "core/utf8_lossy.h"

namespace github {
namespace {

using git::testing::run;
using git::testing::write;

// Git ends its output with a newline, which would spoil a comparison with a plain string or hash.
// Leading blanks stay.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A clone with an origin, and a second clone from which pull requests are pushed to refs/pull/N/head.
struct Repos {
  git::testing::Repo repo;
  std::filesystem::path author;
  // add_origin must come before the clone, which reads from that origin. The three lines of a.txt
  // let two sides rewrite the middle one and collide there.
  Repos() {
    repo.commit("a.txt", "one\ntwo\nthree\n", "base");
    repo.commit("c.txt", "c\n", "c");
    repo.add_origin();
    author = repo.folder("author");
    run(repo.folder(""), {"clone", "-q", repo.origin().string(), author.string()});
  }
  // Commits `files` on a branch off `from` in the author's clone and publishes it as pull request n.
  std::string pull_request(int n, const std::string& from, const std::vector<std::pair<std::string, std::string>>& files) {
    // -B starts the branch again at `from`, so a second call with the same n replaces the earlier
    // commits instead of adding to them.
    run(author, {"checkout", "-q", "-B", "pr" + std::to_string(n), from});
    for (const auto& [file, text] : files) {
      write(author / file, text);
      run(author, {"add", "--", file});
    }
    run(author, {"commit", "-q", "-m", "pr " + std::to_string(n)});
    // A rebuilt branch does not descend from the head published before, so the push needs -f to be
    // accepted.
    run(author, {"push", "-q", "-f", "origin", "HEAD:refs/pull/" + std::to_string(n) + "/head"});
    return trimmed(run(author, {"rev-parse", "HEAD"}));
  }
  void advance_main(const std::vector<std::pair<std::string, std::string>>& files) {
    // Starting at the author's view of origin/main makes the plain push below a fast-forward. Pull
    // requests made earlier keep their older base, which gives a test two diverging sides.
    run(author, {"checkout", "-q", "-B", "main", "origin/main"});
    for (const auto& [file, text] : files) {
      write(author / file, text);
      run(author, {"add", "--", file});
    }
    run(author, {"commit", "-q", "-m", "main moves"});
    run(author, {"push", "-q", "origin", "main"});
  }
  // Empty when nothing is left under refs/quorvane/, which the conflict tests expect after success
  // and failure alike.
  std::string quorvane_refs() { return run(repo.path(), {"for-each-ref", "refs/quorvane/"}); }
  std::string head_of(const std::string& folder) { return trimmed(run(folder, {"rev-parse", "HEAD"})); }
};

TEST(GitHubConflicts, CleanAndFailedFetchLeaveNoReferences) {
  Repos repos;
  repos.pull_request(1, "origin/main", {{"b.txt", "new\n"}});
  auto clean = analyze_pr_conflicts(repos.repo.str(), 1, "main");
  ASSERT_TRUE(clean) << clean.error().message;
  EXPECT_TRUE(clean->empty());
  EXPECT_EQ(repos.quorvane_refs(), "");

  // No pull request 9 was pushed, so the origin has no refs/pull/9/head to fetch.
  auto missing = analyze_pr_conflicts(repos.repo.str(), 9, "main");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "git fetch failed");
  EXPECT_EQ(repos.quorvane_refs(), "");

  // The length 5 keeps the NUL inside the last name; without it the string would end after "ma"
  // and be an ordinary name. An empty name is refused here, while the checkouts take it to mean
  // that no head branch was given.
  for (std::string bad : {std::string(), std::string("-upload-pack=x"), std::string("HEAD"), std::string("ma\0in", 5)}) {
    auto refused = analyze_pr_conflicts(repos.repo.str(), 1, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid base ref: '" + bad + "'");
  }
}

// Both sides change a.txt and c.txt, while d.txt exists only in the pull request and so must not
// be listed.
TEST(GitHubConflicts, TheConflictingFilesAreThoseOfARealMerge) {
  Repos repos;
  std::string pr = repos.pull_request(2, "origin/main", {{"a.txt", "one\nTWO from pr\nthree\n"}, {"c.txt", "pr c\n"}, {"d.txt", "d\n"}});
  repos.advance_main({{"a.txt", "one\nTWO from main\nthree\n"}, {"c.txt", "main c\n"}});
  // The clone has not fetched since main moved on the origin, so these conflicts show only if the
  // analysis fetches the base as well as the pull request.
  auto conflicts = analyze_pr_conflicts(repos.repo.str(), 2, "main");
  ASSERT_TRUE(conflicts) << conflicts.error().message;
  EXPECT_EQ(repos.quorvane_refs(), "");
  EXPECT_EQ(trimmed(run(repos.repo.path(), {"status", "--porcelain"})), "") << "the working tree is untouched";

  // What `git merge` reports in a scratch clone.
  auto scratch = repos.repo.folder("scratch");
  run(repos.repo.folder(""), {"clone", "-q", repos.repo.origin().string(), scratch.string()});
  run(scratch, {"fetch", "-q", "origin", "refs/pull/2/head"});
  // The merge has to stop on conflicts, so a failing exit is the expected outcome here; the ASSERT
  // asks only that git could be run.
  auto merged = core::run_child({"git", "-C", scratch.string(), "merge", "-q", "--no-edit", "FETCH_HEAD"});
  ASSERT_TRUE(merged);
  EXPECT_FALSE(merged->succeeded());
  std::string listed = run(scratch, {"diff", "--name-only", "--diff-filter=U"});
  std::vector<std::string> expected;
  // Splits the listing into lines. For "a.txt\nc.txt\n" the ends are 5 and 11, so start goes 0, 6,
  // 12 and the loop stops at the size, 12, without adding an empty name.
  for (std::size_t start = 0; start < listed.size();) {
    std::size_t end = listed.find('\n', start);
    if (end == std::string::npos) end = listed.size();
    if (end > start) expected.push_back(listed.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(*conflicts, expected);
  // The fixed list makes sure that the comparison above did not succeed with two empty lists.
  EXPECT_EQ(*conflicts, (std::vector<std::string>{"a.txt", "c.txt"}));
}

TEST(GitHubReviewWorktree, MadeReusedAfterAPushAndFallingBack) {
  Repos repos;
  const std::string first = repos.pull_request(1, "origin/main", {{"b.txt", "1\n"}});
  auto made = checkout_pr_worktree(repos.repo.str(), 1, "feature");
  ASSERT_TRUE(made) << made.error().message;
  const std::string folder = (repos.repo.home() / ".quorvane" / "worktrees" / "repo-pr-1").string();
  // Comparing the dumped text also pins the order of the keys: path first, then branch.
  EXPECT_EQ(to_json(*made).dump(), R"({"path":")" + folder + R"(","branch":"feature"})");
  EXPECT_EQ(repos.head_of(folder), first);
  EXPECT_EQ(trimmed(run(repos.repo.path(), {"rev-parse", "--abbrev-ref", "HEAD"})), "main") << "the clone stays on its branch";

  // A push to the pull request: the same folder, moved to the new head.
  run(repos.author, {"checkout", "-q", "pr1"});
  write(repos.author / "b.txt", "2\n");
  run(repos.author, {"commit", "-q", "-am", "more"});
  run(repos.author, {"push", "-q", "-f", "origin", "HEAD:refs/pull/1/head"});
  auto reused = checkout_pr_worktree(repos.repo.str(), 1, "feature");
  ASSERT_TRUE(reused) << reused.error().message;
  EXPECT_EQ(reused->path, folder);
  EXPECT_EQ(reused->branch, "feature");
  EXPECT_EQ(repos.head_of(folder), repos.head_of(repos.author.string()));

  // Uncommitted changes that block the move: the reuse error, the worktree untouched.
  write(std::filesystem::path(folder) / "b.txt", "local edit\n");
  // The new head is rebuilt from origin/main with another b.txt, the very file edited in the
  // worktree, so moving there would overwrite the edit.
  repos.pull_request(1, "origin/main", {{"b.txt", "3\n"}});
  auto blocked = checkout_pr_worktree(repos.repo.str(), 1, "feature");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "couldn't reuse the existing review worktree \xe2\x80\x94 it may have uncommitted changes");
  EXPECT_EQ(trimmed(run(folder, {"diff", "--name-only"})), "b.txt");

  // The head branch is checked out in the clone itself: "review/pr-N" instead.
  repos.pull_request(3, "origin/main", {{"e.txt", "e\n"}});
  // Git refuses to check out one branch in two worktrees, and the clone already holds main.
  auto fallback = checkout_pr_worktree(repos.repo.str(), 3, "main");
  ASSERT_TRUE(fallback) << fallback.error().message;
  EXPECT_EQ(fallback->branch, "review/pr-3");

  // A local branch with commits the pull request lacks is never reset.
  run(repos.repo.path(), {"branch", "topic"});
  run(repos.repo.path(), {"checkout", "-q", "topic"});
  repos.repo.commit("mine.txt", "mine\n", "local work");
  const std::string mine = repos.head_of(repos.repo.str());
  // Leaving topic matters: were it still checked out, that alone would force the fallback, and the
  // test would not show that its extra commit does.
  run(repos.repo.path(), {"checkout", "-q", "main"});
  repos.pull_request(4, "origin/main", {{"f.txt", "f\n"}});
  auto kept = checkout_pr_worktree(repos.repo.str(), 4, "topic");
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->branch, "review/pr-4");
  EXPECT_EQ(trimmed(run(repos.repo.path(), {"rev-parse", "topic"})), mine);

  // No head branch given: "pr-N".
  repos.pull_request(5, "origin/main", {{"g.txt", "g\n"}});
  auto unnamed = checkout_pr_worktree(repos.repo.str(), 5, "");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->branch, "pr-5");
}

TEST(GitHubReviewWorktree, RefusalsBeforeAnyGit) {
  Repos repos;
  // Pull request 1 was never pushed in this test, so a fetch would have failed with its own
  // message. Getting the name error shows that the name is judged first.
  for (std::string bad : {std::string("HEAD"), std::string("-b"), std::string("--orphan")}) {
    auto refused = checkout_pr_worktree(repos.repo.str(), 1, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid branch name: '" + bad + "'");
    auto refused_here = checkout_pr(repos.repo.str(), 1, bad);
    ASSERT_FALSE(refused_here);
    EXPECT_EQ(refused_here.error().message, "invalid branch name: '" + bad + "'");
  }
  EXPECT_EQ(checkout_pr_worktree(repos.repo.str(), 8, "x").error().message, "git fetch failed");

  // A folder in the way that is no worktree of this repository is left alone.
  repos.pull_request(6, "origin/main", {{"h.txt", "h\n"}});
  auto in_the_way = repos.repo.home() / ".quorvane" / "worktrees" / "repo-pr-6";
  // The file makes the target an ordinary folder with content that a forced worktree creation
  // would lose.
  write(in_the_way / "notes.txt", "mine\n");
  auto refused = checkout_pr_worktree(repos.repo.str(), 6, "x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("not a worktree of this repository"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(in_the_way / "notes.txt"));

  // The checkout in the clone itself.
  ASSERT_TRUE(checkout_pr(repos.repo.str(), 6, ""));
  EXPECT_EQ(trimmed(run(repos.repo.path(), {"rev-parse", "--abbrev-ref", "HEAD"})), "pr-6");
}

TEST(GitHubCheckoutPr, NeverResetsABranchHoldingWorkThePullRequestLacks) {
  Repos repos;
  auto branch_here = [&] { return trimmed(run(repos.repo.path(), {"rev-parse", "--abbrev-ref", "HEAD"})); };
  const std::string first = repos.pull_request(1, "origin/main", {{"b.txt", "1\n"}});
  // A branch behind the head moves to it.
  run(repos.repo.path(), {"branch", "behind", "origin/main"});
  // "behind" sits at the base, an ancestor of the head, so moving it loses no commit.
  ASSERT_TRUE(checkout_pr(repos.repo.str(), 1, "behind"));
  EXPECT_EQ(branch_here(), "behind");
  EXPECT_EQ(repos.head_of(repos.repo.str()), first);

  // Local commits on the head branch: it stays, the checkout lands on "review/pr-N".
  run(repos.repo.path(), {"checkout", "-q", "-b", "topic", "origin/main"});
  repos.repo.commit("mine.txt", "mine\n", "local work");
  const std::string mine = repos.head_of(repos.repo.str());
  const std::string second = repos.pull_request(2, "origin/main", {{"f.txt", "f\n"}});
  // topic is the branch checked out at this moment and has one commit of its own, so the clone has
  // to switch away from it.
  ASSERT_TRUE(checkout_pr(repos.repo.str(), 2, "topic"));
  EXPECT_EQ(branch_here(), "review/pr-2");
  EXPECT_EQ(repos.head_of(repos.repo.str()), second);
  EXPECT_EQ(trimmed(run(repos.repo.path(), {"rev-parse", "topic"})), mine);

  // Both hold work of their own: an error, both branches and the working tree untouched.
  repos.repo.commit("more.txt", "more\n", "work on the fallback");
  const std::string fallback_work = repos.head_of(repos.repo.str());
  // The extra commit above went onto review/pr-2, the branch then checked out. Publishing a
  // rebuilt head now leaves neither topic nor the fallback contained in the pull request.
  repos.pull_request(2, "origin/main", {{"f.txt", "f2\n"}});
  auto refused = checkout_pr(repos.repo.str(), 2, "topic");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the branches topic and review/pr-2 hold commits the pull request lacks; neither is reset");
  EXPECT_EQ(trimmed(run(repos.repo.path(), {"rev-parse", "topic"})), mine);
  EXPECT_EQ(repos.head_of(repos.repo.str()), fallback_work);
  EXPECT_EQ(branch_here(), "review/pr-2");
}

}  // namespace
}  // namespace github
