// The pull-request watch from the real program against the local GitHub of scripts/fake-github, on screen:
// the bell's checks badge while the focused workspace's pull request is checked and the notice when its
// checks pass; a repository added to the watch by its web address; a pull request opened on GitHub
// announced by the watch and by the focused workspace's card, whose "Review with agent" opens a violet
// REVIEW workspace on a worktree at the pull request's head with the prompt submitted; with auto-review on,
// the next one gets its review workspace with the prompt pasted and no Enter; "⇄ review" in the manager;
// and a review left on GitHub showing as a chip on the next details read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "harness.h"
#include "local_github.h"
#include "local_identity.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string output_of(const std::vector<std::string>& argv, const fs::path& folder) {
  fs::path out = folder / ("git-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".out");
  Process child(argv, Environment{{"GIT_TERMINAL_PROMPT", "0"}}, out);
  if (child.wait_for(60s).value_or(-1) != 0) return "";
  return read_file(out);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The agent: it says it is ready, then records every byte typed into its terminal, raw, in
// <records>/<pid>.in, beside <pid>.cwd with the folder it runs in. So a pasted prompt and an Enter after it
// show as they arrived.
void write_agent(const fs::path& agents, const fs::path& records) {
  std::ofstream(agents / "claude") << "#!/bin/sh\n"
                                   << "pwd > " << quoted(records) << "/$$.cwd\n"
                                   << "printf 'claude ready (%s)\\n' \"$*\"\n"
                                   << "stty raw -echo\n"
                                   << "exec cat > " << quoted(records) << "/$$.in\n";
  fs::permissions(agents / "claude", fs::perms::owner_all);
}

// What the agent running in `folder` has received so far; empty while there is none.
std::string typed_in(const fs::path& records, const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(records, error)) {
    if (entry.path().extension() != ".cwd") continue;
    std::string cwd = read_file(entry.path());
    if (!cwd.empty() && cwd.back() == '\n') cwd.pop_back();
    std::error_code unlike;
    if (fs::equivalent(cwd, folder, unlike)) return read_file(fs::path(entry.path()).replace_extension(".in"));
  }
  return "";
}

struct Worktree {
  fs::path path;
  std::string branch;
};

// The worktrees of `clone` by the commit they have checked out.
std::map<std::string, Worktree> worktrees_by_head(const fs::path& clone, const fs::path& scratch) {
  std::map<std::string, Worktree> found;
  std::istringstream lines(output_of({"git", "-C", clone.string(), "worktree", "list", "--porcelain"}, scratch));
  fs::path path;
  std::string head;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("worktree ")) path = line.substr(9);
    if (line.starts_with("HEAD ")) found[head = line.substr(5)] = {path, ""};
    if (line.starts_with("branch refs/heads/")) found[head].branch = line.substr(18);
  }
  return found;
}

// The end of the review prompt for a worktree on `branch`.
std::string worktree_note(const std::string& branch) {
  return "This workspace is a dedicated worktree with the PR branch (" + branch + ") checked out";
}

constexpr char kHelpers[] = R"JS(
  window.qvNotes = () => JSON.parse(localStorage.getItem('quorvane:notifications') || '[]').map((n) => n.text);
  window.qvButton = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  window.qvBellLabel = () => (document.querySelector('.qrv-bell-label') || {}).textContent || '';
  window.qvReviewCard = (number) => document.querySelector(`[aria-label="Workspace PR #${number} · rocket"]`);
  window.qvSettingsTab = (label) => {
    const tab = [...document.querySelectorAll('.qrv-settings-tab')].find((t) => t.textContent === label);
    if (tab) tab.click();
    return !!tab;
  };
  window.qvOpenPrs = () => {
    const header = document.querySelector('[data-section="prs"] .sidebar-section-header');
    if (header && header.getAttribute('aria-expanded') !== 'true') header.click();
    return !!document.querySelector('.pr-section');
  };
  // Types into the watch settings' repository field as the user does.
  window.qvRepoInput = (value) => {
    const field = document.querySelector('input[placeholder="owner/repo"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, value);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  };
  // The window coming back into view: the focused workspace's checks and list are asked at once.
  window.qvRevisit = () => document.dispatchEvent(new Event('visibilitychange'));
)JS";

const std::string kPrompt = "\x1b[200~Review this pull request and provide feedback:\n";

TEST(PrWatch, ChecksBadgeNewPullRequestsReviewWorkspacesAndReviewChipsOnScreen) {
  TempDir folder;
  LocalGitHub github(folder.path());
  if (HasFatalFailure()) return;
  const fs::path home = folder.path() / "home", agents = folder.path() / "agents", records = folder.path() / "records";
  const fs::path clone = folder.path() / "rocket";
  for (const fs::path& p : {home / ".quorvane", agents, records}) fs::create_directories(p);
  write_agent(agents, records);
  std::ofstream(home / ".bash_profile") << "export PATH=" << quoted(agents) << ":$PATH\n";
  std::ofstream(home / ".quorvane" / "github_token") << github.token;
  ::chmod((home / ".quorvane" / "github_token").c_str(), 0600);
  // The clone works on #3's branch, whose one check is still running.
  output_of({"git", "clone", "-q", "-b", "stage", github.web_base + "/octo/rocket.git", clone.string()}, folder.path());
  ASSERT_TRUE(fs::exists(clone / ".git"));
  github.call("setCheckRuns", Json::array({"octo/rocket", github.sha("stage"), Json::array({{{"name", "lint"}, {"status", "in_progress"}, {"conclusion", nullptr}}})}));

  fs::create_directories(folder.path() / "identity");
  LocalIdentity identity(folder.path() / "identity");
  App app({github_app_environment(github, identity, home, folder.path() / "data", agents)});
  if (!identity.reachable_from(app)) GTEST_SKIP() << "this build's content policy keeps the page from a loopback identity service";
  identity.sign_in(app, "watcher");
  if (HasFatalFailure()) return;
  app.install_form_helpers();
  app.execute(kHelpers);

  // A workspace on the clone, made through the dialog.
  create_workspace_from_dialog(app, clone, "prwatch");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app.wait_until("!!document.querySelector('[aria-label=\"Workspace rocket\"]')", 60s)) << app.screenshot("prwatch-no-workspace");

  // The bell follows the focused workspace's pull request: one check running, then passed.
  ASSERT_TRUE(app.wait_until("qvBellLabel() === '1 in progress checks'", 60s))
      << app.screenshot("prwatch-no-checks-badge") << " label: " << app.execute("return qvBellLabel();");
  app.screenshot("prwatch-checks-running");
  github.call("setCheckRuns", Json::array({"octo/rocket", github.sha("stage"), Json::array({{{"name", "lint"}, {"status", "completed"}, {"conclusion", "success"}}})}));
  app.execute("qvRevisit();");
  ASSERT_TRUE(app.wait_until("qvBellLabel() === '1 successful checks' && qvNotes().includes('#3 checks passed — Add stage')", 30s))
      << app.screenshot("prwatch-no-checks-passed") << " label: " << app.execute("return qvBellLabel();");
  app.execute("document.querySelector('.qrv-bell-badge').click();");
  ASSERT_TRUE(app.wait_until("[...document.querySelectorAll('.qrv-bell-popover .qrv-bell-text')].some((t) => t.textContent === '#3 checks passed — Add stage')"))
      << app.screenshot("prwatch-bell-no-passed");
  app.screenshot("prwatch-checks-passed");
  app.execute("document.querySelector('.qrv-bell-badge').click();");
  ASSERT_TRUE(app.wait_until("!document.querySelector('.qrv-bell-popover')"));

  // The repository watched by its web address with ".git": stored as owner/name.
  app.execute("document.querySelector('[aria-label=Settings]').click();");
  ASSERT_TRUE(app.wait_until("qvSettingsTab('GitHub') && !!document.querySelector('input[placeholder=\"owner/repo\"]:not([disabled])')"))
      << app.screenshot("prwatch-no-settings");
  app.execute("qvRepoInput(arguments[0]);", Json::array({github.web_base + "/octo/rocket.git"}));
  const std::string add = "document.querySelector('input[placeholder=\"owner/repo\"]').nextElementSibling";
  ASSERT_TRUE(app.wait_until(add + ".textContent === 'Add' && !" + add + ".disabled"));
  app.execute(add + ".click();");
  ASSERT_TRUE(app.wait_until("[...document.querySelectorAll('.prw-repo span')].some((s) => s.textContent === 'octo/rocket')"))
      << app.screenshot("prwatch-no-repo");
  app.screenshot("prwatch-settings-watched");
  const fs::path state_file = home / ".quorvane" / "pr_watch.json";
  auto state = [&] { return Json::parse(read_file(state_file), nullptr, false); };
  EXPECT_EQ(state()["config"]["repos"], Json::array({"octo/rocket"}));
  app.press_keys("Escape");
  ASSERT_TRUE(app.wait_until("!document.querySelector('.qrv-settings-tab')"));
  // Its first listing only seeds it.
  auto seeded = [&] {
    Json repos = state().value("seeded_repos", Json::array());
    return std::find(repos.begin(), repos.end(), Json("octo/rocket")) != repos.end();
  };
  for (int i = 0; i < 600 && !seeded(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(seeded()) << state().dump();
  app.execute("qvRevisit();");  // the focused list holds #1–#3 before #4 comes
  ASSERT_TRUE(app.wait_until("qvOpenPrs() && document.querySelectorAll('.pr-section-row').length === 3", 30s))
      << app.screenshot("prwatch-no-list");

  // #4 opened on GitHub: the watch announces it, the focused workspace's card offers a review.
  github.call("commit", Json::array({"octo/rocket", "tank", {{"src/tank.c", "/* tank */\n"}}, {{"from", "main"}, {"message", "Add tank"}}}));
  github.call("openPull", Json::array({"octo/rocket", {{"head", "tank"}, {"title", "Add tank"}, {"author", "hubot"}}}));
  ASSERT_TRUE(app.wait_until("qvNotes().includes('New PR octo/rocket#4 — Add tank')", 30s)) << app.screenshot("prwatch-no-new-pr");
  app.execute("qvRevisit();");
  ASSERT_TRUE(app.wait_until("qvNotes().includes('PR #4 opened — Add tank') && "
                             "[...document.querySelectorAll('.qrv-toast .qrv-toast-title')].some((t) => t.textContent.startsWith('#4 Add tank'))", 30s))
      << app.screenshot("prwatch-no-card");
  app.screenshot("prwatch-pr-opened-card");
  app.execute("[...document.querySelectorAll('.qrv-toast button')].find((b) => b.textContent === 'Review with agent').click();");
  ASSERT_TRUE(app.wait_until("!!qvReviewCard(4) && qvReviewCard(4).style.getPropertyValue('--accent') === 'var(--violet)' && "
                             "[...qvReviewCard(4).querySelectorAll('.badge')].some((b) => b.textContent.trim() === 'REVIEW')", 60s))
      << app.screenshot("prwatch-no-review-workspace");
  const std::string tank = github.sha("tank");
  ASSERT_TRUE(worktrees_by_head(clone, folder.path()).contains(tank)) << output_of({"git", "-C", clone.string(), "worktree", "list"}, folder.path());
  const Worktree tank_tree = worktrees_by_head(clone, folder.path())[tank];
  // Started by the user: the prompt goes in as one paste, then Enter.
  for (int i = 0; i < 600 && !typed_in(records, tank_tree.path).ends_with("\r"); ++i) std::this_thread::sleep_for(50ms);
  std::string typed = typed_in(records, tank_tree.path);
  EXPECT_TRUE(typed.starts_with(kPrompt + github.web_base + "/octo/rocket/pull/4\n\nTitle: Add tank\n\n")) << Json(typed).dump();
  EXPECT_TRUE(typed.ends_with("\x1b[201~\r")) << Json(typed).dump();
  EXPECT_NE(typed.find(worktree_note(tank_tree.branch)), std::string::npos) << Json(typed).dump();
  app.screenshot("prwatch-review-workspace");

  // Auto-review on: #5 gets its review workspace by itself, the prompt pasted and waiting for the user.
  app.execute("document.querySelector('[aria-label=Settings]').click();");
  ASSERT_TRUE(app.wait_until("qvSettingsTab('GitHub') && !!document.querySelector('[role=switch][aria-label=\"Auto-review new PRs\"][title=Enable]')"))
      << app.screenshot("prwatch-no-auto-review-switch");
  app.execute("document.querySelector('[role=switch][aria-label=\"Auto-review new PRs\"]').click();");
  ASSERT_TRUE(app.wait_until("document.querySelector('[role=switch][aria-label=\"Auto-review new PRs\"]').title === 'Disable'"));
  for (int i = 0; i < 200 && state()["config"]["auto_review"] != true; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(state()["config"]["auto_review"], true);
  app.press_keys("Escape");
  ASSERT_TRUE(app.wait_until("!document.querySelector('.qrv-settings-tab')"));
  github.call("commit", Json::array({"octo/rocket", "nozzle", {{"src/nozzle.c", "/* nozzle */\n"}}, {{"from", "main"}, {"message", "Add nozzle"}}}));
  github.call("openPull", Json::array({"octo/rocket", {{"head", "nozzle"}, {"title", "Add nozzle"}, {"author", "hubot"}}}));
  ASSERT_TRUE(app.wait_until("qvNotes().includes('New PR octo/rocket#5 — Add nozzle') && !!qvReviewCard(5) && "
                             "qvNotes().includes('Review agent ready for PR #5 — press Enter in its pane to start')", 60s))
      << app.screenshot("prwatch-no-auto-review");
  const std::string nozzle = github.sha("nozzle");
  ASSERT_TRUE(worktrees_by_head(clone, folder.path()).contains(nozzle));
  const Worktree nozzle_tree = worktrees_by_head(clone, folder.path())[nozzle];
  for (int i = 0; i < 600 && !typed_in(records, nozzle_tree.path).ends_with("\x1b[201~"); ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(2s);  // an Enter would follow the paste at once
  typed = typed_in(records, nozzle_tree.path);
  EXPECT_TRUE(typed.starts_with(kPrompt + github.web_base + "/octo/rocket/pull/5\n\nTitle: Add nozzle\n\n")) << Json(typed).dump();
  EXPECT_TRUE(typed.ends_with("\x1b[201~")) << Json(typed).dump();
  EXPECT_NE(typed.find(worktree_note(nozzle_tree.branch)), std::string::npos) << Json(typed).dump();
  app.screenshot("prwatch-auto-review");

  // "⇄ review" in the manager on #1: its own review workspace, the prompt submitted.
  app.execute("document.querySelector('[aria-label=\"Workspace rocket\"]').click();");
  ASSERT_TRUE(app.wait_until("qvOpenPrs() && !!qvButton('Manage PRs')", 30s)) << app.screenshot("prwatch-no-manage");
  app.execute("qvButton('Manage PRs').click();");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.pr-hub .pr-row[data-pr=\"octo/rocket#1\"]')", 30s)) << app.screenshot("prwatch-no-hub");
  app.execute("document.querySelector('.pr-row[data-pr=\"octo/rocket#1\"]').click();");
  const std::string review = "[...document.querySelectorAll('.pr-detail[data-pr=\"octo/rocket#1\"] button')].find((b) => b.textContent === '⇄ review')";
  ASSERT_TRUE(app.wait_until("!!" + review));
  app.execute(review + ".click();");
  ASSERT_TRUE(app.wait_until("!!qvReviewCard(1)", 60s)) << app.screenshot("prwatch-no-button-review");
  const Worktree fuel_tree = worktrees_by_head(clone, folder.path())[github.sha("fuel")];
  for (int i = 0; i < 600 && !typed_in(records, fuel_tree.path).ends_with("\r"); ++i) std::this_thread::sleep_for(50ms);
  typed = typed_in(records, fuel_tree.path);
  EXPECT_TRUE(typed.starts_with(kPrompt + github.web_base + "/octo/rocket/pull/1\n\nTitle: Add fuel\n\n")) << Json(typed).dump();
  EXPECT_TRUE(typed.ends_with("\x1b[201~\r")) << Json(typed).dump();

  // A review left on GitHub shows as a chip, its text as the tooltip, when the details are read next.
  app.execute("document.querySelector('[aria-label=\"Workspace rocket\"]').click();");
  ASSERT_TRUE(app.wait_until("qvOpenPrs() && !!qvButton('Manage PRs')", 30s));
  app.execute("qvButton('Manage PRs').click();");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.pr-hub .pr-row[data-pr=\"octo/rocket#2\"]')", 30s));
  app.execute("document.querySelector('.pr-row[data-pr=\"octo/rocket#2\"]').click();");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.pr-detail[data-pr=\"octo/rocket#2\"] .pr-chip[data-kind=failure]')", 30s));
  EXPECT_EQ(app.execute("return document.querySelectorAll('.pr-detail .pr-chip[class*=pr-review--]').length;"), Json(0));
  github.call("addReview", Json::array({"octo/rocket", 2, {{"login", "hubot"}, {"state", "CHANGES_REQUESTED"}, {"body", "Sweep the fins back"}}}));
  app.execute("document.querySelector('.pr-row[data-pr=\"octo/rocket#3\"]').click();");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.pr-detail[data-pr=\"octo/rocket#3\"]')"));
  app.execute("document.querySelector('.pr-row[data-pr=\"octo/rocket#2\"]').click();");
  ASSERT_TRUE(app.wait_until("[...document.querySelectorAll('.pr-detail[data-pr=\"octo/rocket#2\"] .pr-chip')].some((c) => "
                             "c.textContent === 'changes requested · @hubot' && c.title === 'Sweep the fins back')", 30s))
      << app.screenshot("prwatch-no-review-chip");
  app.screenshot("prwatch-review-chip");
}

}  // namespace
}  // namespace e2e
