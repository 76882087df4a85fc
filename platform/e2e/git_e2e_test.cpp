// Per-agent worktrees in the real program: a workspace in new-branch mode with four agents, each in its
// own worktree with the untracked .env carried and the repository's setup command run; the git panel
// with the checkouts, a change and its diff; closing an agent whose branch holds commits of its own;
// and a worktree no agent uses, adopted or removed from the panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "harness.h"
#include "local_identity.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path fixture_agent() {
  return fs::weakly_canonical(fs::path(__FILE__).parent_path() / ".." / ".." / "tests" / "fixtures" / "agents" /
                              "interactive-agent");
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The output of a shell command, for reading git's lists.
std::string output_of(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

// A home with stand-in agents on PATH and a repository with a bare origin beside it and an untracked .env.
struct GitRoad {
  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path bin = dir.path() / "bin";
  fs::path repo = dir.path() / "repo";
  fs::path origin = dir.path() / "origin.git";
  fs::path identity_folder = dir.path() / "identity";

  GitRoad() {
    for (const fs::path& p : {home, bin, repo, identity_folder}) fs::create_directories(p);
    for (const char* kind : {"claude", "codex"}) fs::create_symlink(fixture_agent(), bin / kind);
    std::ofstream(home / ".bash_profile") << "export PATH='" << bin.string() << "':$PATH\n";
    std::ofstream(repo / "README") << "road\n";
    // As in most projects, the local secrets file is ignored; the carry-over still copies it.
    std::ofstream(repo / ".gitignore") << ".env\n";
    const std::string git = "git -C " + quoted(repo) + " -c user.email=t@t -c user.name=t ";
    run("git init -q --bare " + quoted(origin));
    run(git + "init -q -b main && " + git + "add README .gitignore && " + git + "commit -qm init && " + git +
        "remote add origin " + quoted(origin) + " && " + git + "push -q -u origin main");
    std::ofstream(repo / ".env") << "TOKEN=local-only\n";
  }

  AppOptions options(const LocalIdentity& identity) const {
    return AppOptions{{{"HOME", home.string()},
                       {"SHELL", "/bin/bash"},
                       {"PATH", identity.bin().string() + ":" + bin.string() + ":" + std::getenv("PATH")},
                       {"XDG_DATA_HOME", (home / ".local/share").string()},
                       {"XDG_CACHE_HOME", (home / ".cache").string()},
                       {"QUORVANE_DATA_DIR", (dir.path() / "data").string()}}};
  }

  std::string git(const std::string& args) const { return output_of("git -C " + quoted(repo) + " " + args + " 2>&1"); }
};

constexpr char kHelpers[] = R"JS(
  window.qvPanes = () => [...document.querySelectorAll('[data-visible="true"] .terminal-pane')];
  window.qvText = (cell) => (cell.querySelector(".xterm-rows") || {}).textContent || "";
  window.qvActiveCheckout = () => document.querySelector('.git-checkout.active .git-branch');
  // The git section starts folded in the right rail: unfold it as the user would.
  window.qvOpenGit = () => {
    const header = document.querySelector('[data-section="git"] .sidebar-section-header');
    if (header && header.getAttribute('aria-expanded') !== 'true') header.click();
    return !!document.querySelector('.git-panel');
  };
)JS";

// The folders under `root` holding the setup command's marker.
std::set<fs::path> marked_worktrees(const fs::path& root) {
  std::set<fs::path> found;
  if (!fs::exists(root)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
    if (entry.path().filename() == "setup-marker.txt") found.insert(entry.path().parent_path());
  }
  return found;
}

TEST(GitWorktrees, FourAgentsInTheirOwnWorktreesThePanelAndClosingAnAgentWithCommits) {
  GitRoad road;
  LocalIdentity identity(road.identity_folder);
  App app(road.options(identity));
  if (!identity.reachable_from(app)) {
    GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
  }
  identity.sign_in(app, "gittester");
  if (HasFatalFailure()) return;
  app.execute(kHelpers);

  // The dialog: new-branch mode, four agents, a setup command, fetch first.
  app.execute("localStorage.setItem('quorvane:branch-default-mode', 'new');");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.new-workspace-row')"));
  app.execute("document.querySelector('.new-workspace-row').click();");
  ASSERT_TRUE(app.wait_until("(qvSet('Directory', " + Json(road.repo.string()).dump() +
                             "), !!document.querySelector('input[aria-label=Setup]'))"));
  ASSERT_TRUE(app.wait_until("(qvSet('Setup', 'echo setup-ran > setup-marker.txt'), "
                             "document.querySelector('input[aria-label=Setup]').value === 'echo setup-ran > setup-marker.txt')"));
  // The fetch choice shows once the dialog has read the repository.
  ASSERT_TRUE(app.wait_until("[...document.querySelectorAll('label')].some((l) => l.textContent.includes('Fetch base first'))"));
  app.execute(R"JS(
    const fetch = [...document.querySelectorAll('label')].find((l) => l.textContent.includes('Fetch base first')).querySelector('input');
    if (!fetch.checked) fetch.click();
    document.querySelector('[aria-label="4 agents"]').click();
  )JS");
  app.screenshot("git-new-workspace");
  ASSERT_TRUE(app.wait_until("qvHasButton('Create workspace ⏎')"));
  app.execute("qvPress('Create workspace ⏎');");
  ASSERT_TRUE(app.wait_until("qvPanes().length === 4 && qvPanes().every((c) => qvText(c).includes('claude ready'))", 60s))
      << app.screenshot("git-agents-not-ready");

  // Four worktrees under the home's worktree folder, each with the .env carried and the setup run.
  const fs::path worktrees = road.home / ".quorvane" / "worktrees";
  std::set<fs::path> marked = marked_worktrees(worktrees);
  ASSERT_EQ(marked.size(), 4u) << road.git("worktree list");
  for (const fs::path& folder : marked) {
    EXPECT_EQ(read_file(folder / ".env"), "TOKEN=local-only\n") << folder;
    EXPECT_NE(road.git("worktree list").find(folder.string()), std::string::npos) << folder;
  }
  EXPECT_FALSE(fs::exists(road.repo / "setup-marker.txt")) << "the user's own checkout is never touched";

  // The panel: the main checkout and the four agents; a change in the focused agent's checkout opens
  // the diff at that file.
  ASSERT_TRUE(app.wait_until("qvOpenGit() && document.querySelectorAll('.git-checkout').length === 5 && !!qvActiveCheckout()", 30s))
      << app.screenshot("git-panel-missing");
  const fs::path focused = app.execute("return qvActiveCheckout().title;").get<std::string>();
  const std::string branch = app.execute("return qvActiveCheckout().textContent;").get<std::string>();
  ASSERT_TRUE(marked.contains(focused)) << focused;
  std::ofstream(focused / "notes.txt") << "first line\n";
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.git-change[title=\"notes.txt — click to view diff\"]')", 15s));
  app.screenshot("git-panel");
  app.execute("document.querySelector('.git-change[title=\"notes.txt — click to view diff\"]').click();");
  ASSERT_TRUE(app.wait_until("document.querySelector('[role=dialog] .diff-list button.active')?.title === 'notes.txt'"));
  // A modal over the whole window, though the panel sits in the narrow right rail.
  EXPECT_EQ(app.execute("const r = document.querySelector('.diff-dialog').getBoundingClientRect();"
                        "return r.left > 0 && r.right < innerWidth && r.width > innerWidth / 2 && scrollY === 0;"),
            Json(true));
  app.screenshot("git-diff");
  app.press_keys("Escape");
  ASSERT_TRUE(app.wait_until("!document.querySelector('.diff-dialog')"));

  // Two commits only this agent's branch holds: closing it asks, and Delete removes worktree and branch.
  const std::string in_worktree = "git -C " + quoted(focused) + " -c user.email=t@t -c user.name=t ";
  run(in_worktree + "add notes.txt setup-marker.txt && " + in_worktree + "commit -qm one && " + in_worktree +
      "commit -q --allow-empty -m two");
  app.execute("document.querySelector('.terminal-pane.focused [aria-label=\"Close Pane\"]').click();");
  ASSERT_TRUE(app.wait_until("document.body.innerText.includes('has 2 commits that exist nowhere else')", 15s))
      << app.screenshot("git-close-not-asked");
  app.screenshot("git-close-asks");
  app.execute("qvPress('Delete branch');");
  EXPECT_TRUE(app.wait_until("qvPanes().length === 3"));
  for (int i = 0; i < 100 && fs::exists(focused); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(focused));
  EXPECT_EQ(road.git("worktree list").find(focused.string()), std::string::npos);
  EXPECT_EQ(road.git("branch --list " + branch), "");

  // The branch chip of the focused agent creates a branch and switches its worktree to it.
  ASSERT_TRUE(app.wait_until("!!qvActiveCheckout() && !!document.querySelector('.terminal-pane.focused .chip-branch')", 15s));
  const fs::path next = app.execute("return qvActiveCheckout().title;").get<std::string>();
  app.execute("document.querySelector('.terminal-pane.focused .chip-branch').click();");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.branch-picker input')"));
  app.execute(R"JS(
    const field = document.querySelector('.branch-picker input');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, 'feature-x');
    field.dispatchEvent(new Event("input", { bubbles: true }));
  )JS");
  ASSERT_TRUE(app.wait_until("document.querySelector('.branch-picker').textContent.includes('+ Create \"feature-x\"')"));
  app.screenshot("git-branch-chip");
  app.execute("document.querySelector('.branch-picker input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));");
  EXPECT_TRUE(app.wait_until("document.querySelector('.terminal-pane.focused .chip-branch').textContent.includes('feature-x')", 20s))
      << app.screenshot("git-branch-not-switched");
  EXPECT_EQ(output_of("git -C " + quoted(next) + " rev-parse --abbrev-ref HEAD"), "feature-x\n");
}

TEST(GitWorktrees, AWorktreeNoAgentUsesIsAdoptedOrRemovedFromThePanel) {
  GitRoad road;
  LocalIdentity identity(road.identity_folder);
  App app(road.options(identity));
  if (!identity.reachable_from(app)) {
    GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
  }
  identity.sign_in(app, "gittester");
  if (HasFatalFailure()) return;
  app.execute(kHelpers);
  const fs::path adopted = road.dir.path() / "adopt-me";
  const fs::path removed = road.dir.path() / "remove-me";
  run("git -C " + quoted(road.repo) + " worktree add -q -b adopt-me " + quoted(adopted));
  run("git -C " + quoted(road.repo) + " worktree add -q -b remove-me " + quoted(removed));

  app.execute("localStorage.setItem('quorvane:branch-default-mode', 'current');");
  app.execute("document.querySelector('.new-workspace-row').click();");
  ASSERT_TRUE(app.wait_until("(qvSet('Directory', " + Json(road.repo.string()).dump() +
                             "), document.querySelector('input[aria-label=Name]').placeholder === 'repo')"));
  app.execute("document.querySelector('[aria-label=\"1 agent\"]').click();");
  ASSERT_TRUE(app.wait_until("qvHasButton('Create workspace ⏎')"));
  app.execute("qvPress('Create workspace ⏎');");
  ASSERT_TRUE(app.wait_until("qvPanes().length === 1 && qvText(qvPanes()[0]).includes('claude ready')", 30s));
  ASSERT_TRUE(app.wait_until("qvOpenGit() && document.querySelectorAll('.git-orphan').length === 2", 30s))
      << app.screenshot("git-orphans-missing");
  app.screenshot("git-orphans");

  const std::string orphan = "[...document.querySelectorAll('.git-orphan')].find((row) => row.title === arguments[0])";
  app.execute(orphan + ".querySelector('[title=\"Spawn an agent in this worktree\"]').click();",
              Json::array({adopted.string()}));
  ASSERT_TRUE(app.wait_until("qvPanes().length === 2 && qvPanes().some((c) => qvText(c).includes('claude ready'))", 30s));
  EXPECT_TRUE(app.wait_until("document.querySelectorAll('.git-orphan').length === 1", 30s));

  app.execute(orphan + ".querySelector('[title=\"Remove this worktree\"]').click();", Json::array({removed.string()}));
  for (int i = 0; i < 150 && fs::exists(removed); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(removed));
  // The branch goes after its folder, in a step of its own.
  for (int i = 0; i < 150 && !road.git("branch --list remove-me").empty(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(road.git("branch --list remove-me"), "") << "a branch with no commits of its own goes with it";
  EXPECT_TRUE(app.wait_until("document.querySelectorAll('.git-orphan').length === 0", 30s));
  EXPECT_TRUE(fs::exists(adopted));
}

// A failure of the create flow is a notice in the title bar's bell: a base that cannot be fetched says
// so, and the agent starts from the local copy.
TEST(GitWorktrees, AFetchThatFailsIsANoticeInTheBellAndTheAgentStartsFromTheLocalCopy) {
  GitRoad road;
  fs::remove_all(road.origin);
  LocalIdentity identity(road.identity_folder);
  App app(road.options(identity));
  if (!identity.reachable_from(app)) {
    GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
  }
  identity.sign_in(app, "gittester");
  if (HasFatalFailure()) return;
  app.execute(kHelpers);
  app.execute("localStorage.setItem('quorvane:branch-default-mode', 'new');");
  app.execute("document.querySelector('.new-workspace-row').click();");
  ASSERT_TRUE(app.wait_until("(qvSet('Directory', " + Json(road.repo.string()).dump() +
                             "), !!document.querySelector('input[aria-label=Setup]'))"));
  // The fetch choice shows once the dialog has read the repository.
  ASSERT_TRUE(app.wait_until("[...document.querySelectorAll('label')].some((l) => l.textContent.includes('Fetch base first'))"));
  app.execute(R"JS(
    const fetch = [...document.querySelectorAll('label')].find((l) => l.textContent.includes('Fetch base first')).querySelector('input');
    if (!fetch.checked) fetch.click();
    document.querySelector('[aria-label="1 agent"]').click();
  )JS");
  ASSERT_TRUE(app.wait_until("qvHasButton('Create workspace ⏎')"));
  app.execute("qvPress('Create workspace ⏎');");
  ASSERT_TRUE(app.wait_until("qvPanes().length === 1 && qvText(qvPanes()[0]).includes('claude ready')", 30s));
  app.execute("document.querySelector('.qrv-bell-badge').click();");
  EXPECT_TRUE(app.wait_until("[...document.querySelectorAll('.qrv-bell-popover .qrv-bell-text')].some((e) => "
                             "e.textContent.startsWith(\"Couldn't fetch origin/main: \") && "
                             "e.textContent.endsWith('. Branching from the local copy.'))",
                             15s))
      << app.execute("return document.querySelector('.qrv-bell-popover')?.innerText;").dump();
  app.screenshot("git-fetch-failed-bell");
}

// The panel's graph page, 120 commits with merges, appears within one frame of the real web view.
TEST(GitWorktrees, ThePanelsGraphOfAHundredAndTwentyCommitsWithMergesDrawsInOneFrame) {
  GitRoad road;
  const std::string git = "git -C " + quoted(road.repo) + " -c user.email=t@t -c user.name=t ";
  // Every fifth commit on main merges a side branch of two commits.
  run("for i in $(seq 1 30); do " + git + "checkout -q -b side$i && " + git + "commit -q --allow-empty -m side$i-a && " +
      git + "commit -q --allow-empty -m side$i-b && " + git + "checkout -q main && " + git +
      "commit -q --allow-empty -m main$i && " + git + "merge -q --no-ff -m merge$i side$i; done");
  LocalIdentity identity(road.identity_folder);
  App app(road.options(identity));
  if (!identity.reachable_from(app)) {
    GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
  }
  identity.sign_in(app, "gittester");
  if (HasFatalFailure()) return;
  app.execute(kHelpers);
  app.execute("localStorage.setItem('quorvane:branch-default-mode', 'current');");
  app.execute("document.querySelector('.new-workspace-row').click();");
  ASSERT_TRUE(app.wait_until("(qvSet('Directory', " + Json(road.repo.string()).dump() +
                             "), document.querySelector('input[aria-label=Name]').placeholder === 'repo')"));
  app.execute("document.querySelector('[aria-label=\"1 agent\"]').click();");
  ASSERT_TRUE(app.wait_until("qvHasButton('Create workspace ⏎')"));
  app.execute("qvPress('Create workspace ⏎');");
  ASSERT_TRUE(app.wait_until("qvPanes().length === 1", 30s));
  ASSERT_TRUE(app.wait_until("qvOpenGit() && document.querySelectorAll('.git-commit').length === 120", 30s));

  // Fold the section, then unfold it while every frame's time is recorded; the longest frame up to the
  // one after the graph's rows are in place is the one that drew them.
  constexpr char kMeasure[] = R"JS(
    const done = arguments[0];
    const header = document.querySelector('[data-section="git"] .sidebar-section-header');
    header.click();
    requestAnimationFrame(() => {
      const frames = [performance.now()];
      let after = -1;
      const tick = (t) => {
        frames.push(t);
        if (after < 0 && document.querySelectorAll('.git-commit').length === 120) after = frames.length;
        if (after >= 0 && frames.length > after + 1) {
          let longest = 0;
          for (let i = 1; i < frames.length; i++) longest = Math.max(longest, frames[i] - frames[i - 1]);
          done(longest);
        } else requestAnimationFrame(tick);
      };
      header.click();
      requestAnimationFrame(tick);
    });
  )JS";
  app.execute_async(kMeasure);  // the first unfolding also compiles the views' code
  std::vector<double> longest;
  for (int i = 0; i < 5; ++i) longest.push_back(app.execute_async(kMeasure).get<double>());
  std::sort(longest.begin(), longest.end());
  std::printf("git_panel_graph_120_longest_frame: %.1f ms\n", longest[2]);
  app.screenshot("git-graph-120");
  // A frame is about 17 ms; the bound is loose so a busy machine passes and a graph laid out again and
  // again does not.
  EXPECT_LT(longest[2], 100.0) << "the median of five unfoldings";
}

}  // namespace
}  // namespace e2e
