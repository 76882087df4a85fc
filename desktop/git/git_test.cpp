#include "desktop/git/git.h"

#include <cstdlib>

#include <gtest/gtest.h>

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
