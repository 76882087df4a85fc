/*
 * Checks the worktree functions with real git repositories and folders, from naming and error
 * wording to creating, filling, switching and removing a checkout. Pure text functions run through
 * tables of input and expected output; the others build a Repo, call the function and then look at
 * the disk, the branches or the error message. Several tests depend on the order of their steps,
 * since a later call meets the folders and branches an earlier one left.
 */
#include "desktop/git/worktree.h"

#include <fstream>

#include <gtest/gtest.h>

#include "desktop/git/git.h"
#include "desktop/git/git_test_support.h"

namespace worktree {
namespace {

namespace fs = std::filesystem;
using git::testing::Repo;
using git::testing::run;
using git::testing::write;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WorktreeNames, FolderNameAndSlug) {
  // Characters are replaced one for one, not byte by byte: "Ü" takes two bytes in UTF-8 but gives
  // one "-", so "feat/Über_x" becomes "feat--ber_x". Spaces at the ends are dropped first, and a
  // "--" already there is not shortened.
  const std::pair<std::string, std::string> slugs[] = {
      {"feature/Login page", "feature-Login-page"}, {"feat/Über_x", "feat--ber_x"}, {"  a--b  ", "a--b"},
      {"日本", "--"}};
  for (const auto& [branch, slug] : slugs) EXPECT_EQ(branch_slug(branch), slug) << branch;
  // A trailing slash doesn't hide the last component; a path with no component at all falls back
  // to "repo".
  const std::pair<std::string, std::string> names[] = {{"/src/app", "app"}, {"/src/app/", "app"}, {"/", "repo"},
                                                       {"", "repo"}};
  for (const auto& [path, name] : names) EXPECT_EQ(repository_folder_name(path), name) << path;
}

TEST(WorktreeNames, CollisionsTakeTheNextFreeNumberUpTo99) {
  pty::testing::TempDir base;
  fs::create_directory(base.path() / "app-x");
  fs::create_directory(base.path() / "app-x-2");
  EXPECT_EQ(free_folder(base.path(), "app-x"), base.path() / "app-x-3");
  // The link's target doesn't exist, so a check that follows links would call this name free.
  fs::create_symlink(base.path() / "nowhere", base.path() / "app-x-3");
  EXPECT_EQ(free_folder(base.path(), "app-x"), base.path() / "app-x-4") << "a dangling link is never created through";
  for (int n = 4; n <= 98; ++n) fs::create_directory(base.path() / ("app-x-" + std::to_string(n)));
  EXPECT_EQ(free_folder(base.path(), "app-x"), base.path() / "app-x-99");
  fs::create_directory(base.path() / "app-x-99");
  EXPECT_EQ(free_folder(base.path(), "app-x"), base.path() / "app-x-99") << "the last is taken unchecked";
}

TEST(WorktreeErrors, ChoosesGitsReasonLine) {
  // The first marked line wins, whether "fatal:" or "error:", and repeated prefixes are all
  // removed: "fatal: fatal: 'x' already exists" gives "'x' already exists". Without a marked line
  // the last non-blank one is used, trimmed.
  const std::pair<std::string, std::string> cases[] = {
      {"Preparing worktree\nfatal: fatal: 'x' already exists\n", "'x' already exists"},
      {"note\r\nerror: bad thing\nfatal: later\n", "bad thing"},
      {"just one line\n", "just one line"},
      {"first\n\n  last  \n", "last"},
      {"", "git worktree add failed"},
  };
  for (const auto& [err, reason] : cases) EXPECT_EQ(worktree_add_error(err), reason) << err;
}

TEST(CreateWorktree, RefusesBadBranchesAndBaseRefsBeforeRunningGit) {
  Repo repo;
  repo.commit("a", "a\n", "first");
  const std::pair<std::string, std::string> cases[] = {
      {" HEAD ", "invalid branch name: 'HEAD'"}, {"@", "invalid branch name: '@'"},
      {"a@{1}", "invalid branch name: 'a@{1}'"}, {"-x", "invalid branch name: '-x'"},
      {"a..b", "invalid branch name: 'a..b'"},   {"", "invalid branch name: ''"}};
  for (const auto& [branch, error] : cases) {
    auto made = create_worktree(repo.str(), branch, std::nullopt, std::nullopt, false);
    ASSERT_FALSE(made) << branch;
    EXPECT_EQ(made.error().message, error);
  }
  auto bad_base = create_worktree(repo.str(), "ok", std::nullopt, " -x ", true);
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(bad_base.error().message, "invalid base ref: '-x'") << "checked even for an existing branch";
  EXPECT_FALSE(fs::exists(repo.home() / ".quorvane/worktrees/repo-ok"));
}

TEST(CreateWorktree, NewAndExistingBranchesInTheBaseFolder) {
  Repo repo;
  repo.commit("a", "a\n", "first");
  repo.add_origin();
  // Committed after the origin was added, so origin/main still holds "a" while HEAD holds "b"; the
  // two contents tell which one a worktree was cut from.
  repo.commit("a", "b\n", "second");

  auto fresh = create_worktree(repo.str(), "feat/Über_x", "   ", "origin/main", false);
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ(*fresh, (repo.home() / ".quorvane/worktrees/repo-feat--ber_x").string()) << "blank base folder: default";
  EXPECT_EQ(read(fs::path(*fresh) / "a"), "a\n") << "cut from the base ref, not HEAD";

  // A base ref of one space counts as blank and cuts from HEAD, hence the second commit's text.
  auto from_head = create_worktree(repo.str(), "from-head", std::nullopt, " ", false);
  ASSERT_TRUE(from_head);
  EXPECT_EQ(read(fs::path(*from_head) / "a"), "b\n");

  run(repo.path(), {"branch", "old"});
  auto custom = repo.folder("custom base/deeper").string();
  auto existing = create_worktree(repo.str(), "old", custom, std::nullopt, true);
  ASSERT_TRUE(existing) << existing.error().message;
  EXPECT_EQ(*existing, custom + "/repo-old");
  EXPECT_EQ(git::current_branch(*existing), "old");

  // The branch is still checked out in the worktree made just above, and git refuses a second
  // checkout of it.
  auto again = create_worktree(repo.str(), "old", custom, std::nullopt, true);
  ASSERT_FALSE(again) << "a branch checked out elsewhere";
  EXPECT_NE(again.error().message.find("already"), std::string::npos) << again.error().message;
  EXPECT_FALSE(again.error().message.starts_with("fatal"));
  // The first worktree of this test created the branch, so asking for a new one of that name
  // fails.
  auto taken = create_worktree(repo.str(), "feat/Über_x", std::nullopt, std::nullopt, false);
  ASSERT_FALSE(taken) << "the branch exists already";
}

// Gives each test a repository with one commit and a worktree cut from it, so what carried() lists
// was put there by the test or by carry_over_files.
class CarryOver : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.commit("tracked.env", "tracked\n", "first");
    auto made = create_worktree(repo_.str(), "carry", std::nullopt, std::nullopt, false);
    ASSERT_TRUE(made);
    worktree_ = *made;
  }
  std::vector<std::string> carried() const {
    std::vector<std::string> names;
    for (auto& entry : fs::recursive_directory_iterator(worktree_)) {
      auto relative = fs::relative(entry.path(), worktree_).string();
      if (entry.is_regular_file() && !relative.starts_with(".git") && relative != "tracked.env") names.push_back(relative);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  Repo repo_;
  fs::path worktree_;
};

TEST_F(CarryOver, PatternsPickTopLevelOrOneFolderAndStayInsideTheRepository) {
  for (const char* name : {".env", ".env.local", ".envrc", "x.env", "notes.txt", "config/a.local", "config/b.txt",
                           "config/sub/c.local"}) {
    write(repo_.path() / name, std::string("content of ") + name);
  }
  fs::create_directory(repo_.path() / "node_modules");
  // The local change makes the two copies differ, so an overwritten worktree copy would show.
  write(repo_.path() / "tracked.env", "changed locally");
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"./.env*"}, {".env", ".env.local", ".envrc"}},
      {{"../secrets", "/etc/hosts", "a/../b", "node_modules", "", "  "}, {}},
      {{"config/*.local"}, {"config/a.local"}},
      {{"*.env"}, {".env", "x.env"}},
      {{"*"}, {".env", ".env.local", ".envrc", "notes.txt", "x.env"}},
  };
  for (const auto& c : cases) {
    // Clears what the case before copied. The config folder goes as a whole, since removing its
    // files one by one would leave it behind empty.
    fs::remove_all(worktree_ / "config");
    for (auto& name : carried()) fs::remove(worktree_ / name);
    carry_over_files(repo_.str(), worktree_.string(), c.patterns);
    EXPECT_EQ(carried(), c.expected) << c.patterns[0];
  }
  EXPECT_EQ(read(worktree_ / "tracked.env"), "tracked\n") << "a file already there is left as it is";
}

TEST_F(CarryOver, NeverFollowsALinkAtTheSourceOrTheDestination) {
  pty::testing::TempDir elsewhere;
  write(elsewhere.path() / "secret.env", "outside");
  fs::create_directory_symlink(elsewhere.path(), repo_.path() / "linked");
  fs::create_symlink(elsewhere.path() / "secret.env", repo_.path() / ".env.link");
  write(repo_.path() / ".env", "SECRET=1");
  write(repo_.path() / "deep/.env", "DEEP=1");
  // The worktree holds (as if committed) a dangling link where .env lands and a link where deep/ is.
  fs::create_symlink(elsewhere.path() / "planted.env", worktree_ / ".env");
  fs::create_directory_symlink(elsewhere.path(), worktree_ / "deep");

  EXPECT_EQ(carry_over_files(repo_.str(), worktree_.string(), {".env*", "linked/*", "deep/.env"}), 0u);
  EXPECT_FALSE(fs::exists(elsewhere.path() / "planted.env")) << "nothing written through the dangling link";
  EXPECT_FALSE(fs::exists(elsewhere.path() / ".env")) << "nothing written through the linked folder";
  EXPECT_TRUE(fs::is_symlink(worktree_ / ".env"));
}

TEST_F(CarryOver, StopsAtTheLimitsButCopiesOneLargeFile) {
  // 60 files match, ten over the limit of 50.
  for (int i = 0; i < 60; ++i) write(repo_.path() / "many" / ("f" + std::to_string(i) + ".env"), "x");
  EXPECT_EQ(carry_over_files(repo_.str(), worktree_.string(), {"many/*"}), kCarryMaxFiles);
  // One byte over the limit of 16777216 bytes. The limits apply to each call, so the 50 files
  // copied above don't count here.
  write(repo_.path() / "big/a.bin", std::string(kCarryMaxBytes + 1, 'x'));
  write(repo_.path() / "big/b.bin", "small");
  EXPECT_EQ(carry_over_files(repo_.str(), worktree_.string(), {"big/*"}), 1u) << "the next entry ends it";
}

TEST(NameMatching, StarMatchesAnyTextCaseSensitively) {
  // Parts between stars must follow one another without overlap: "a*b*c" finds no "c" after the
  // "b" of "acb", and "a*a" needs two letters, so "a" alone fails.
  const std::tuple<std::string, std::string, bool> cases[] = {
      {".env*", ".env", true},    {".env*", ".env.local", true}, {".env*", ".ENV", false},
      {"*.local", ".x.local", true}, {"a*b*c", "aXbYc", true},    {"a*b*c", "acb", false},
      {"a**", "a", true},         {"exact", "exact", true},      {"exact", "exact2", false},
      {"*mid*", "xmidy", true},   {"a*a", "a", false},
  };
  for (const auto& [pattern, name, matches] : cases) EXPECT_EQ(name_matches(pattern, name), matches) << pattern << " " << name;
}

TEST(CheckoutInWorktree, SwitchesOrCreatesAndReportsGitsLine) {
  Repo repo;
  repo.commit("a", "a\n", "first");
  run(repo.path(), {"branch", "other"});
  EXPECT_TRUE(checkout_in_worktree(repo.str(), " other ", false));
  EXPECT_EQ(git::current_branch(repo.str()), "other");
  EXPECT_TRUE(checkout_in_worktree(repo.str(), "made", true));
  EXPECT_EQ(git::current_branch(repo.str()), "made");
  auto missing = checkout_in_worktree(repo.str(), "nope", false);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().message.starts_with("fatal: ")) << missing.error().message;
  for (const char* bad : {"-x", "HEAD", " "}) EXPECT_FALSE(checkout_in_worktree(repo.str(), bad, false)) << bad;
  // Unlike create_worktree, this function doesn't refuse "@" itself. Whether git accepts it is
  // left open, so the message is checked just when the call fails.
  auto at = checkout_in_worktree(repo.str(), "@", false);
  if (!at) {
    EXPECT_NE(at.error().message, "invalid branch name: '@'") << "git decides about @";
  }
}

TEST(RemoveWorktree, RemovesCleanOnesAndTheirBranchOnRequest) {
  Repo repo;
  repo.commit("a", "a\n", "first");
  auto keep = create_worktree(repo.str(), "keep-branch", std::nullopt, std::nullopt, false);
  auto drop = create_worktree(repo.str(), "drop-branch", std::nullopt, std::nullopt, false);
  auto dirty = create_worktree(repo.str(), "dirty-branch", std::nullopt, std::nullopt, false);
  ASSERT_TRUE(keep && drop && dirty);
  auto branches = [&] { return run(repo.path(), {"branch", "--format=%(refname:short)"}); };

  EXPECT_TRUE(remove_worktree(repo.str(), *keep, "-x", false)) << "the branch is only checked when deleted";
  EXPECT_FALSE(fs::exists(*keep));
  EXPECT_NE(branches().find("keep-branch"), std::string::npos);

  auto refused = remove_worktree(repo.str(), *drop, "-x", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid branch name: '-x'");
  EXPECT_TRUE(fs::exists(*drop)) << "fails before running git";
  EXPECT_TRUE(remove_worktree(repo.str(), *drop, "drop-branch", true));
  EXPECT_EQ(branches().find("drop-branch"), std::string::npos);

  // An untracked file is enough for git to refuse the removal; the branch then stays too, because
  // it is deleted only after the worktree is gone.
  write(fs::path(*dirty) / "uncommitted", "work");
  auto kept = remove_worktree(repo.str(), *dirty, "dirty-branch", true);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message, "git worktree remove failed");
  EXPECT_NE(branches().find("dirty-branch"), std::string::npos);
}

}  // namespace
}  // namespace worktree
