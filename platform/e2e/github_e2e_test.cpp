// GitHub in the real program against the local GitHub of scripts/fake-github. On screen, after signing in to
// the cockpit through the local identity service: Connect in the GitHub settings tab puts the device code
// in the clipboard and opens the device page, where a stand-in browser enters it; then "Signed in as", the
// footer, the clone's pull requests in the sidebar and the manager (chips, diff, approval, Open on GitHub),
// a token revoked on the fake, and Disconnect. Through the page's commands: the token file, details, diff,
// an approval, a review worktree and disconnect.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "harness.h"
#include "local_github.h"
#include "local_identity.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kRepoRoot = fs::path(__FILE__).parent_path().parent_path().parent_path();
// The OAuth application test builds sign in through (scripts/build); the local GitHub takes any.
constexpr char kClientId[] = "quorvane-local-github";

int run(const std::vector<std::string>& argv) {
  Process child(argv, Environment{{"GIT_TERMINAL_PROMPT", "0"}}, fs::temp_directory_path() / "github-e2e-git.out");
  return child.wait_for(60s).value_or(-1);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The user's browser: every address it is handed goes into `opened`. On the local GitHub's device page it
// enters the code it finds in the clipboard, as the user pastes it, for the account octo; the identity
// service's addresses go on to that service's own stand-in.
void write_browser(const fs::path& bin, const fs::path& opened, const fs::path& code_seen, const LocalGitHub& github,
                   const LocalIdentity& identity) {
  std::ofstream(bin / "xdg-open")
      << "#!/bin/sh\n"
      << "echo \"$1\" >> " << quoted(opened) << "\n"
      << "case \"$1\" in\n"
      << "  " << github.web_base << "/login/device*)\n"
      << "    for i in $(seq 50); do code=$(" << quoted(desktop_peer()) << " clipboard-text) && [ -n \"$code\" ] && break; sleep 0.1; done\n"
      << "    printf %s \"$code\" > " << quoted(code_seen) << "\n"
      << "    exec node -e 'fetch(process.argv[1], { method: \"POST\", headers: { \"content-type\": "
         "\"application/x-www-form-urlencoded\" }, body: new URLSearchParams({ user_code: process.argv[2], login: \"octo\" }) })"
         ".catch(() => {})' \"$1\" \"$code\" ;;\n"
      << "  " << github.web_base << "/*) exit 0 ;;\n"
      << "  *) exec " << quoted(identity.bin() / "xdg-open") << " \"$1\" ;;\n"
      << "esac\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
}

constexpr char kHelpers[] = R"JS(
  window.qvPanes = () => [...document.querySelectorAll('[data-visible="true"] .terminal-pane')];
  window.qvText = (cell) => (cell.querySelector(".xterm-rows") || {}).textContent || "";
  window.qvPrSection = () => document.querySelector('[data-section="prs"]');
  // The pull-request section sits folded in the right rail: unfold it as the user would.
  window.qvOpenPrs = () => {
    const header = document.querySelector('[data-section="prs"] .sidebar-section-header');
    if (header && header.getAttribute('aria-expanded') !== 'true') header.click();
    return !!document.querySelector('.pr-section');
  };
  window.qvSettingsTab = (label) => {
    const tab = [...document.querySelectorAll('.qrv-settings-tab')].find((t) => t.textContent === label);
    if (tab) tab.click();
    return !!tab;
  };
  window.qvButton = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
)JS";

TEST(GitHub, SignInPullRequestsApprovalRevokedTokenAndDisconnectOnScreen) {
  TempDir folder;
  LocalGitHub github(folder.path());
  const fs::path home = folder.path() / "home", bin = folder.path() / "bin", agents = folder.path() / "agents";
  const fs::path identity_folder = folder.path() / "identity", clone = folder.path() / "rocket";
  for (const fs::path& p : {home, bin, agents, identity_folder}) fs::create_directories(p);
  for (const char* kind : {"claude", "codex"}) {
    fs::create_symlink(fs::weakly_canonical(kRepoRoot / "tests/fixtures/agents/interactive-agent"), agents / kind);
  }
  std::ofstream(home / ".bash_profile") << "export PATH=" << quoted(agents) << ":$PATH\n";
  ASSERT_EQ(run({"git", "clone", "-q", github.web_base + "/octo/rocket.git", clone.string()}), 0);

  LocalIdentity identity(identity_folder);
  const fs::path opened = folder.path() / "opened.txt", code_seen = folder.path() / "code.txt";
  write_browser(bin, opened, code_seen, github, identity);
  App app(AppOptions{{{"HOME", home.string()},
                      {"SHELL", "/bin/bash"},
                      {"PATH", bin.string() + ":" + agents.string() + ":" + std::getenv("PATH")},
                      {"XDG_DATA_HOME", (home / ".local/share").string()},
                      {"XDG_CACHE_HOME", (home / ".cache").string()},
                      {"QUORVANE_DATA_DIR", (folder.path() / "data").string()},
                      {"QUORVANE_GITHUB_API_BASE", github.api_base},
                      {"QUORVANE_GITHUB_WEB_BASE", github.web_base}}});
  if (!identity.reachable_from(app)) {
    GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
  }
  identity.sign_in(app, "rocketeer");
  if (HasFatalFailure()) return;
  app.execute(kHelpers);

  // A workspace on the clone, made through the dialog.
  create_workspace_from_dialog(app, clone, "github");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app.wait_until("qvPanes().length === 1 && qvText(qvPanes()[0]).includes('claude ready')", 60s))
      << app.screenshot("github-no-workspace");

  // Not connected yet: the sidebar says so and leads to the GitHub tab of the settings.
  ASSERT_TRUE(app.wait_until("qvOpenPrs() && qvPrSection().textContent.includes('⊘ GitHub not connected')"))
      << app.screenshot("github-section-missing");
  EXPECT_EQ(app.execute("return document.querySelector('.footer-github').textContent;"), "off");
  app.execute("qvButton('connect in settings →').click();");
  ASSERT_TRUE(app.wait_until("!!qvButton('Connect with GitHub')"));
  app.screenshot("github-settings-not-connected");
  app.execute("qvPress('Connect with GitHub');");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.github-flow-code code') || "
                             "document.querySelector('[data-testid=github-signed-in]').textContent === 'octo'"))
      << app.execute("return document.body.innerText;");
  Json shown = app.execute("const c = document.querySelector('.github-flow-code code'); return c ? c.textContent : null;");
  if (!shown.is_null()) app.screenshot("github-device-code");
  ASSERT_TRUE(app.wait_until("document.querySelector('[data-testid=github-signed-in]').textContent === 'octo'", 30s))
      << app.screenshot("github-not-signed-in") << "\n" << read_file(opened);
  EXPECT_NE(app.execute("return document.body.innerText;").get<std::string>().find("Signed in as"), std::string::npos);
  EXPECT_NE(read_file(opened).find(github.web_base + "/login/device\n"), std::string::npos) << read_file(opened);
  // The stand-in entered what the clipboard held, so the sign-in itself shows the code was there.
  if (!shown.is_null()) {
    EXPECT_EQ(read_file(code_seen), shown.get<std::string>()) << "the code the page shows is the one in the clipboard";
  }
  app.screenshot("github-settings-signed-in");
  const fs::path token_file = home / ".quorvane" / "github_token";
  struct stat info {};
  ASSERT_EQ(::stat(token_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Settings closed: the footer and the sidebar with the clone's three pull requests.
  app.press_keys("Escape");
  ASSERT_TRUE(app.wait_until("!document.querySelector('.qrv-settings-tab')"));
  EXPECT_TRUE(app.wait_until("document.querySelector('.footer-github').textContent === 'connected'"));
  ASSERT_TRUE(app.wait_until("qvOpenPrs() && qvPrSection().textContent.includes('Pull Requests 3') && "
                             "document.querySelectorAll('.pr-section-row').length === 3", 30s))
      << app.screenshot("github-no-pull-requests");
  app.screenshot("github-sidebar-pull-requests");

  // A reviewer's comment on #2, left on GitHub.
  std::string token;
  std::ifstream(token_file) >> token;
  httplib::Client api(github.web_base);
  const httplib::Headers as_octo{{"Authorization", "Bearer " + token}};
  auto commented = api.Post("/api/repos/octo/rocket/pulls/2/reviews", as_octo, R"({"event":"COMMENT","body":"Fins look light"})",
                            "application/json");
  ASSERT_TRUE(commented && commented->status == 200);

  // The manager: rows, the failed and passed check chips of #2, its review chip and diff, and an approval.
  app.execute("qvButton('Manage PRs').click();");
  ASSERT_TRUE(app.wait_until("document.querySelectorAll('.pr-hub .pr-row').length === 3"));
  // A selection change in the web view, timed to the end of the render it causes.
  Json selection_ms = app.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const t0 = performance.now();
    document.querySelector('.pr-row[data-pr="octo/rocket#2"]').click();
    setTimeout(() => done(performance.now() - t0), 0);
  )JS");
  std::printf("github_view_selection_change_webview: %.2f ms\n", selection_ms.get<double>());
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.pr-detail[data-pr=\"octo/rocket#2\"] .pr-chip[data-kind=failure]') && "
                             "!!document.querySelector('.pr-detail .diff-file[data-path=\"src/fins.c\"]') && "
                             "[...document.querySelectorAll('.pr-detail .pr-chip')].some((c) => c.textContent === 'commented · @octo')", 30s))
      << app.screenshot("github-details-missing");
  EXPECT_EQ(app.execute("return [...document.querySelectorAll('.pr-detail .pr-chip[data-kind]')].map((c) => c.dataset.kind + ' ' + c.title);"),
            Json::array({"failure build: failure", "success lint: success"}));
  app.screenshot("github-manager");
  app.execute("qvPress('✓ approve');");
  ASSERT_TRUE(app.wait_until("qvButton('✓ approved')?.disabled === true", 30s))
      << app.screenshot("github-not-approved");
  app.screenshot("github-approved");
  auto reviews = api.Get("/api/repos/octo/rocket/pulls/2/reviews", as_octo);
  ASSERT_TRUE(reviews && reviews->status == 200);
  Json listed = Json::parse(reviews->body);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1]["state"], "APPROVED");
  EXPECT_EQ(listed[1]["user"]["login"], "octo");

  app.execute("qvButton('↗ Open on GitHub').click();");
  for (int i = 0; i < 100 && read_file(opened).find("/pull/2") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_NE(read_file(opened).find(github.web_base + "/octo/rocket/pull/2\n"), std::string::npos) << read_file(opened);

  // The token revoked on GitHub: the next list read (the window coming back into view) fails above the kept rows.
  httplib::Client application(github.web_base);
  application.set_basic_auth(kClientId, "secret");
  auto revoked = application.Delete(std::string("/api/applications/") + kClientId + "/token",
                                    Json({{"access_token", token}}).dump(), "application/json");
  ASSERT_TRUE(revoked && revoked->status == 204);
  app.execute("document.dispatchEvent(new Event('visibilitychange'));");
  ASSERT_TRUE(app.wait_until("document.querySelector('.pr-hub-error')?.textContent.startsWith('couldn\\'t refresh — ') && "
                             "document.querySelectorAll('.pr-hub .pr-row').length === 3", 30s))
      << app.screenshot("github-no-refresh-error");
  app.screenshot("github-revoked");

  app.press_keys("Escape");
  ASSERT_TRUE(app.wait_until("!document.querySelector('.pr-hub')"));

  // The approval's notice in the title bar's bell.
  app.execute("document.querySelector('.qrv-bell-badge').click();");
  EXPECT_TRUE(app.wait_until("[...document.querySelectorAll('.qrv-bell-text')].some((t) => t.textContent === 'Approved octo/rocket#2')"))
      << app.screenshot("github-no-approval-notice");
  app.screenshot("github-approval-notice");
  app.execute("document.querySelector('.qrv-bell-badge').click();");
  ASSERT_TRUE(app.wait_until("!document.querySelector('.qrv-bell-popover')"));

  // The settings find the revoked token signed out; signing in again, then Disconnect: the token file goes,
  // and the sidebar and footer say so.
  app.execute("document.querySelector('[aria-label=Settings]').click();");
  ASSERT_TRUE(app.wait_until("qvSettingsTab('GitHub') && !!qvButton('Connect with GitHub') && "
                             "document.querySelector('[data-testid=github-signed-in]').textContent === 'not signed in'"))
      << app.screenshot("github-revoked-settings");
  app.screenshot("github-revoked-settings");
  app.execute("qvPress('Connect with GitHub');");
  ASSERT_TRUE(app.wait_until("!!qvButton('Disconnect') && document.querySelector('[data-testid=github-signed-in]').textContent === 'octo'", 30s))
      << app.screenshot("github-not-signed-in-again");
  app.execute("qvPress('Disconnect');");
  ASSERT_TRUE(app.wait_until("!!qvButton('Connect with GitHub')"));
  EXPECT_FALSE(fs::exists(token_file));
  app.press_keys("Escape");
  EXPECT_TRUE(app.wait_until("qvOpenPrs() && qvPrSection().textContent.includes('⊘ GitHub not connected') && "
                             "document.querySelector('.footer-github').textContent === 'off'"))
      << app.screenshot("github-still-connected");
  app.screenshot("github-disconnected");
}

// The same road through the commands the page invokes, with what the screen does not show: the device
// flow's poll, the details' fields, the review worktree, and the list refused once disconnected.
TEST(GitHub, SignInPullRequestsApprovalAndDisconnect) {
  TempDir folder;
  LocalGitHub github(folder.path());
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
