#include "desktop/git/git.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "desktop/git/git_process.h"
#include "pty/pty_test_support.h"

namespace git {
namespace {

using namespace std::chrono_literals;

void run_git(const std::filesystem::path& repo, const std::string& args) {
  ASSERT_EQ(std::system(("git -C '" + repo.string() + "' " + args + " >/dev/null 2>&1").c_str()), 0) << args;
}

TEST(GitRunner, AnswersTrimmedOutputOrNothing) {
  pty::testing::TempDir repo;
  run_git(repo.path(), "init -q");
  auto top = git(repo.path().string(), {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, std::filesystem::canonical(repo.path()).string()) << "no trailing line end";
  EXPECT_EQ(git(repo.path().string(), {"config", "--get", "no.such.key"}), std::nullopt) << "a failing git";
  EXPECT_EQ(git((repo.path() / "missing").string(), {"status"}), std::nullopt);
}

TEST(RepoIdentity, ComesFromTheOriginAddressElseTheTopLevelFolder) {
  const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
      {"git@github.com:owner/tool.git", {"git@github.com:owner/tool", "tool"}},
      {"https://example.invalid/owner/tool/", {"https://example.invalid/owner/tool", "tool"}},
      {"https://example.invalid/a/b.git/", {"https://example.invalid/a/b", "b"}},
      {"/srv/repos/tool.git.git", {"/srv/repos/tool", "tool"}},
      {"plainname", {"plainname", "plainname"}},
  };
  for (const auto& [url, expected] : cases) {
    pty::testing::TempDir repo;
    run_git(repo.path(), "init -q");
    run_git(repo.path(), "remote add origin '" + url + "'");
    EXPECT_EQ(repo_identity(repo.path().string()), expected) << url;
  }

  pty::testing::TempDir repo;
  run_git(repo.path(), "init -q");
  std::filesystem::create_directories(repo.path() / "sub");
  auto top = std::filesystem::canonical(repo.path());
  EXPECT_EQ(repo_identity((repo.path() / "sub").string()),
            (std::pair{"path:" + top.string(), top.filename().string()}));

  pty::testing::TempDir outside;
  EXPECT_EQ(repo_identity(outside.path().string()), std::nullopt);
}

}  // namespace
}  // namespace git

namespace desktop {
namespace {

using namespace std::chrono_literals;

TEST(RunChild, DrainsBothStreamsAndKillsTheGroupAtTheDeadline) {
  // More than a pipe holds on each stream: a runner reading one stream at a time would stall.
  auto outcome = run_child({"sh", "-c", "head -c 200000 /dev/zero; head -c 200000 /dev/zero >&2; exit 3"});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->out.size(), 200000u);
  EXPECT_EQ(outcome->err.size(), 200000u);
  EXPECT_TRUE(outcome->exited);
  EXPECT_EQ(outcome->exit_status, 3);

  auto started = std::chrono::steady_clock::now();
  auto slow = run_child({"sh", "-c", "sleep 30 & wait"}, ChildOptions{{}, 100ms});
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  auto missing = run_child({"no-such-program-here"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to run no-such-program-here: No such file or directory");
}

}  // namespace
}  // namespace desktop
