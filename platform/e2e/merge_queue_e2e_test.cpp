// The merge queue from the real program against the local GitHub of scripts/fake-github: queued pull
// requests show in the status bar and on the queue page, the approved green head merges by itself (the
// fake's main moves), the next ones block with their reasons, and one closed on GitHub leaves with a
// notice that says so, never "Merged". Queued from the manager with branch updates on: a failing check
// blocks the next head until it is green and approved, then it merges by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>
#include <sys/stat.h>

#include "harness.h"
#include "local_github.h"
#include "local_identity.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kRepoRoot = fs::path(__FILE__).parent_path().parent_path().parent_path();

// What git itself sees of the fake's main.
std::string remote_main(const LocalGitHub& fake, const fs::path& folder) {
  static int count = 0;
  fs::path out = folder / ("ls-remote-" + std::to_string(++count) + ".out");
  Process git({"git", "ls-remote", fake.web_base + "/octo/rocket.git", "refs/heads/main"}, Environment{{"GIT_TERMINAL_PROMPT", "0"}}, out);
  if (git.wait_for(60s).value_or(-1) != 0) return "";
  return read_file(out).substr(0, 40);
}

TEST(MergeQueue, QueuedPullRequestsMergeInOrderBlockWithAReasonAndLeaveWhenClosed) {
  TempDir folder;
  LocalGitHub github(folder.path());
  if (HasFatalFailure()) return;
  fs::path home = folder.path() / "home";
  fs::create_directories(home / ".quorvane");
  std::ofstream(home / ".quorvane" / "github_token") << github.token;
  ::chmod((home / ".quorvane" / "github_token").c_str(), 0600);
  // #1 is green; approved by hubot it may merge. #2 has a failing build; #3 waits on its lint.
  github.call("addReview", Json::array({"octo/rocket", 1, {{"login", "hubot"}, {"state", "APPROVED"}}}));
  // Queued before the program starts, as a previous session would have left it.
  Json queue = Json::array();
  for (int n : {1, 2, 3}) {
    queue.push_back({{"repo", "octo/rocket"}, {"number", n}, {"title", "Add " + std::to_string(n)}, {"position", n - 1},
                     {"status", "waiting"}, {"note", nullptr}});
  }
  std::ofstream(home / ".quorvane" / "pr_watch.json") << Json{{"queue", queue}}.dump(2);
  std::string before = github.sha("main");

  fs::create_directories(folder.path() / "identity");
  LocalIdentity identity(folder.path() / "identity");
  App app({github_app_environment(github, identity, home, folder.path() / "data")});
  if (!identity.reachable_from(app)) GTEST_SKIP() << "this build's content policy keeps the page from a loopback identity service";
  identity.sign_in(app, "queuetester");
  if (HasFatalFailure()) return;

  // The head merges by itself: the fake's main moves and the page says so.
  const std::string notes = "JSON.parse(localStorage.getItem('quorvane:notifications') || '[]').map((n) => n.text)";
  ASSERT_TRUE(app.wait_until(notes + ".includes('Merged octo/rocket#1 — Add 1')", 60s)) << app.screenshot("queue-no-merge");
  EXPECT_NE(github.sha("main"), before);
  // The next head is blocked, with its reason in the status bar and a notice.
  ASSERT_TRUE(app.wait_until(notes + ".some((t) => t.startsWith('Merge blocked for octo/rocket#2'))", 30s)) << app.screenshot("queue-no-block");
  ASSERT_TRUE(app.wait_until("(document.querySelector('.mq-indicator')?.textContent || '').startsWith('⇥ 2 · ')", 30s));
  app.screenshot("merge-queue-blocked");

  // The queue page from the status bar; #2 taken out there.
  app.execute("document.querySelector('.mq-indicator').click();");
  ASSERT_TRUE(app.wait_until("document.querySelectorAll('.mq-card').length === 2", 30s)) << app.screenshot("queue-no-cards");
  app.screenshot("merge-queue-page");
  app.execute("[...document.querySelectorAll('.mq-card[data-pr=\"octo/rocket#2\"] button')].find((b) => b.textContent.includes('remove')).click();");
  // #3 branched before #1 landed: behind main now.
  ASSERT_TRUE(app.wait_until("(document.querySelector('.mq-indicator')?.textContent || '') === '⇥ 1 · behind main — update branch'", 30s))
      << app.screenshot("queue-no-behind");

  // #3, closed on GitHub while it waits, leaves with that reason and is never called merged.
  github.call("closePull", Json::array({"octo/rocket", 3}));
  ASSERT_TRUE(app.wait_until(notes + ".includes('Dropped octo/rocket#3 from the merge queue — closed without merging')", 30s))
      << app.screenshot("queue-no-drop");
  EXPECT_EQ(app.execute("return " + notes + ".some((t) => t.startsWith('Merged octo/rocket#3'))"), Json(false));
  EXPECT_TRUE(app.wait_until("!document.querySelector('.mq-indicator')"));
  app.screenshot("merge-queue-empty");
}

TEST(MergeQueue, QueuedFromTheManagerTheFailingOneWaitsUntilGreenAndApprovedAndTheClosedOneIsDropped) {
  TempDir folder;
  LocalGitHub github(folder.path());
  if (HasFatalFailure()) return;
  const fs::path home = folder.path() / "home", agents = folder.path() / "agents", clone = folder.path() / "rocket";
  for (const fs::path& p : {home / ".quorvane", agents}) fs::create_directories(p);
  for (const char* kind : {"claude", "codex"}) {
    fs::create_symlink(fs::weakly_canonical(kRepoRoot / "tests/fixtures/agents/interactive-agent"), agents / kind);
  }
  std::ofstream(home / ".bash_profile") << "export PATH='" << agents.string() << "':$PATH\n";
  std::ofstream(home / ".quorvane" / "github_token") << github.token;
  ::chmod((home / ".quorvane" / "github_token").c_str(), 0600);
  {
    Process git({"git", "clone", "-q", github.web_base + "/octo/rocket.git", clone.string()}, Environment{{"GIT_TERMINAL_PROMPT", "0"}},
                folder.path() / "clone.out");
    ASSERT_EQ(git.wait_for(60s).value_or(-1), 0) << read_file(folder.path() / "clone.out");
  }
  // A (#1) is green and approved. CI fails B (#2) on every new head of its branch, and is still running on C's (#3).
  github.call("addReview", Json::array({"octo/rocket", 1, {{"login", "hubot"}, {"state", "APPROVED"}}}));
  github.call("setBranchCheckRuns", Json::array({"octo/rocket", "fins", Json::array({{{"name", "build"}, {"status", "completed"}, {"conclusion", "failure"}}})}));
  github.call("setBranchCheckRuns", Json::array({"octo/rocket", "stage", Json::array({{{"name", "lint"}, {"status", "in_progress"}, {"conclusion", nullptr}}})}));
  // Behind heads are brought up to date, so each one is judged on its own checks.
  std::ofstream(home / ".quorvane" / "pr_watch.json") << Json{{"config", {{"repos", {"octo/rocket"}}, {"auto_update_branch", true}}}}.dump(2);
  const std::string before = remote_main(github, folder.path());
  ASSERT_EQ(before.size(), 40u);

  fs::create_directories(folder.path() / "identity");
  LocalIdentity identity(folder.path() / "identity");
  App app({github_app_environment(github, identity, home, folder.path() / "data", agents)});
  if (!identity.reachable_from(app)) GTEST_SKIP() << "this build's content policy keeps the page from a loopback identity service";
  identity.sign_in(app, "queuetester");
  if (HasFatalFailure()) return;
  app.install_form_helpers();
  app.execute(R"JS(
    window.qvNotes = () => JSON.parse(localStorage.getItem('quorvane:notifications') || '[]').map((n) => n.text);
    window.qvButton = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
    window.qvIndicator = () => (document.querySelector('.mq-indicator') || {}).textContent || '';
    window.qvOpenPrs = () => {
      const header = document.querySelector('[data-section="prs"] .sidebar-section-header');
      if (header && header.getAttribute('aria-expanded') !== 'true') header.click();
      return !!document.querySelector('.pr-section');
    };
  )JS");

  // A workspace on the clone, whose pull requests the manager lists.
  create_workspace_from_dialog(app, clone, "queue-dialog");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app.wait_until("qvOpenPrs() && !!qvButton('Manage PRs')", 60s)) << app.screenshot("queue-dialog-no-manage");

  // A, B and C queued in that order from the manager.
  app.execute("qvButton('Manage PRs').click();");
  for (int n : {1, 2, 3}) {
    const std::string row = "document.querySelector('.pr-hub .pr-row[data-pr=\"octo/rocket#" + std::to_string(n) + "\"]')";
    ASSERT_TRUE(app.wait_until("!!" + row, 30s)) << app.screenshot("queue-dialog-no-row");
    app.execute(row + ".click();");
    const std::string detail = "document.querySelector('.pr-detail[data-pr=\"octo/rocket#" + std::to_string(n) + "\"]')";
    ASSERT_TRUE(app.wait_until("!!" + detail + " && [..." + detail + ".querySelectorAll('button')].some((b) => b.textContent === '⇥ queue merge')"));
    app.execute("[..." + detail + ".querySelectorAll('button')].find((b) => b.textContent === '⇥ queue merge').click();");
    // Already merged A shows no place; the others show theirs.
    ASSERT_TRUE(app.wait_until("!!" + detail + ".querySelector('.mq-queued') || qvNotes().includes('Merged octo/rocket#1 — Add fuel')", 30s))
        << app.screenshot("queue-dialog-not-queued");
  }
  app.screenshot("queue-dialog-queued");

  // A merges: git sees the fake's main move, the page says so, and A leaves the status bar.
  const std::string notes = "qvNotes()";
  ASSERT_TRUE(app.wait_until(notes + ".includes('Merged octo/rocket#1 — Add fuel')", 60s)) << app.screenshot("queue-dialog-no-merge");
  const std::string after_a = remote_main(github, folder.path());
  EXPECT_NE(after_a, before);
  ASSERT_TRUE(app.wait_until("qvIndicator().startsWith('⇥ 2 · ')", 30s)) << app.screenshot("queue-dialog-a-stays");

  // B, brought up to date, fails its check: blocked with that reason, on the queue page too.
  ASSERT_TRUE(app.wait_until(notes + ".includes('Merge blocked for octo/rocket#2 — checks failing')", 60s))
      << app.screenshot("queue-dialog-no-block") << " " << app.execute("return qvNotes();").dump();
  app.press_keys("Escape");
  ASSERT_TRUE(app.wait_until("!document.querySelector('.pr-hub')"));
  app.execute("document.querySelector('.mq-indicator').click();");
  ASSERT_TRUE(app.wait_until("(document.querySelector('.mq-card[data-pr=\"octo/rocket#2\"] .mq-chip') || {}).textContent === 'blocked · checks failing'", 30s))
      << app.screenshot("queue-dialog-no-blocked-card");
  app.screenshot("queue-dialog-blocked");
  EXPECT_EQ(app.execute("return qvIndicator();"), "⇥ 2 · checks failing");

  // Green and approved now, B merges by itself.
  github.call("setBranchCheckRuns", Json::array({"octo/rocket", "fins", Json::array({{{"name", "build"}, {"status", "completed"}, {"conclusion", "success"}}})}));
  github.call("addReview", Json::array({"octo/rocket", 2, {{"login", "hubot"}, {"state", "APPROVED"}}}));
  ASSERT_TRUE(app.wait_until(notes + ".includes('Merged octo/rocket#2 — Add fins')", 60s)) << app.screenshot("queue-dialog-b-not-merged");
  EXPECT_NE(remote_main(github, folder.path()), after_a);

  // C, closed on GitHub while it waits on its checks, is dropped with that reason and never called merged.
  ASSERT_TRUE(app.wait_until("qvIndicator() === '⇥ 1 · waiting on checks'", 60s)) << app.screenshot("queue-dialog-c-not-pending");
  app.screenshot("queue-dialog-checks-pending");
  github.call("closePull", Json::array({"octo/rocket", 3}));
  ASSERT_TRUE(app.wait_until(notes + ".includes('Dropped octo/rocket#3 from the merge queue — closed without merging')", 30s))
      << app.screenshot("queue-dialog-no-drop");
  EXPECT_EQ(app.execute("return " + notes + ".some((t) => t.startsWith('Merged octo/rocket#3'))"), Json(false));
  EXPECT_TRUE(app.wait_until("!document.querySelector('.mq-indicator')"));
  app.screenshot("queue-dialog-empty");
}

}  // namespace
}  // namespace e2e
