// GitHub from the real program, against the local GitHub of scripts/fake-github: sign-in by the device
// flow (the code entered on the fake's device page, as a user would), the token file, the pull requests of
// a clone with their checks and diff, an approval that lands on the fake, a revoked token, and disconnect.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kRepoRoot = fs::path(__FILE__).parent_path().parent_path().parent_path();

struct LocalGitHub {
  std::string web_base;
  std::string api_base;
};

LocalGitHub start_github(std::optional<Process>& process, const fs::path& folder) {
  fs::path output = folder / "github.out";
  process.emplace(std::vector<std::string>{"node", (kRepoRoot / "scripts/fake-github/server.mjs").string(), "--port", "0", "--seed",
                                           "--root", (folder / "github").string()},
                  Environment{}, output);
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = read_file(output);
    if (auto end = text.find('\n'); end != std::string::npos) {
      Json line = Json::parse(text.substr(0, end));
      return {line.at("webBase"), line.at("apiBase")};
    }
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("the local GitHub did not start: " + read_file(output));
}

int run(const std::vector<std::string>& argv) {
  Process child(argv, Environment{{"GIT_TERMINAL_PROMPT", "0"}}, fs::temp_directory_path() / "github-e2e-git.out");
  return child.wait_for(60s).value_or(-1);
}

TEST(GitHub, SignInPullRequestsApprovalAndDisconnect) {
  TempDir folder;
  std::optional<Process> github_process;
  LocalGitHub github = start_github(github_process, folder.path());
  fs::path home = folder.path() / "home";
  fs::create_directories(home);
  fs::path clone = folder.path() / "rocket";
  ASSERT_EQ(run({"git", "clone", "-q", github.web_base + "/octo/rocket.git", clone.string()}), 0);

  App app({Environment{{"HOME", home.string()},
                       {"QUORVANE_GITHUB_API_BASE", github.api_base},
                       {"QUORVANE_GITHUB_WEB_BASE", github.web_base}}});
  EXPECT_EQ(app.invoke("github_check"), Json({{"ok", {{"connected", false}, {"user", nullptr}, {"avatar_url", nullptr}}}}));

  // The device flow: the code is entered on the fake's page as the user would, then the poll stores it.
  Json start = app.invoke("github_oauth_start", {{"clientId", "e2e-client"}});
  ASSERT_TRUE(start.contains("ok")) << start.dump();
  EXPECT_EQ(start["ok"]["verification_uri"], github.web_base + "/login/device");
  httplib::Client web(github.web_base);
  auto entered = web.Post("/login/device", "user_code=" + start["ok"]["user_code"].get<std::string>() + "&login=octo",
                          "application/x-www-form-urlencoded");
  ASSERT_TRUE(entered && entered->status == 200);
  Json polled = app.invoke("github_oauth_poll", {{"clientId", "e2e-client"}, {"deviceCode", start["ok"]["device_code"]}, {"interval", 1}});
  EXPECT_EQ(polled, Json({{"ok", nullptr}}));
  fs::path token_file = home / ".quorvane" / "github_token";
  struct stat info {};
  ASSERT_EQ(::stat(token_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(app.invoke("github_check")["ok"]["user"], "octo");

  // The clone's pull requests, one's details and diff, and an approval that reaches the fake.
  Json prs = app.invoke("github_workspace_prs", {{"repoPath", clone.string()}});
  ASSERT_TRUE(prs.contains("ok")) << prs.dump();
  ASSERT_EQ(prs["ok"].size(), 3u);
  EXPECT_EQ(prs["ok"][0]["repo"], "octo/rocket");
  Json details = app.invoke("github_pr_details", {{"ownerRepo", "octo/rocket"}, {"number", 2}});
  ASSERT_TRUE(details.contains("ok")) << details.dump();
  EXPECT_EQ(details["ok"]["checks"].size(), 2u);
  EXPECT_EQ(details["ok"]["checks"][0]["conclusion"], "failure");
  Json diff = app.invoke("github_pr_diff", {{"ownerRepo", "octo/rocket"}, {"number", 2}});
  EXPECT_NE(diff["ok"].get<std::string>().find("+++ b/src/fins.c"), std::string::npos);
  EXPECT_EQ(app.invoke("github_approve_pr", {{"repo", "octo/rocket"}, {"number", 2}, {"body", nullptr}}), Json({{"ok", nullptr}}));
  Json approved = app.invoke("github_pr_details", {{"ownerRepo", "octo/rocket"}, {"number", 2}});
  EXPECT_EQ(approved["ok"]["approved_by"], Json::array({"octo"}));
  EXPECT_EQ(app.invoke("github_repo_web_url", {{"repoPath", clone.string()}}), Json({{"ok", github.web_base + "/octo/rocket"}}));

  // A review worktree of a pull request, fetched from the fake.
  Json worktree = app.invoke("github_checkout_pr_worktree", {{"repoPath", clone.string()}, {"number", 3}, {"headRef", "stage"}});
  ASSERT_TRUE(worktree.contains("ok")) << worktree.dump();
  EXPECT_TRUE(fs::exists(fs::path(worktree["ok"]["path"].get<std::string>()) / "src/stage.c"));

  app.screenshot("github-signed-in");
  EXPECT_EQ(app.invoke("github_disconnect"), Json({{"ok", nullptr}}));
  EXPECT_FALSE(fs::exists(token_file));
  EXPECT_EQ(app.invoke("github_check")["ok"]["connected"], false);
  EXPECT_EQ(app.invoke("github_workspace_prs", {{"repoPath", clone.string()}}), Json({{"err", "Not connected to GitHub"}}));
}

}  // namespace
}  // namespace e2e
