// The real agent programs in panes of the real program: Claude Code, Codex, OpenCode and Pi as
// tests/agent-tools pins them (scripts/install-deps puts them in the dependency cache). Each runs with no
// account and no network, started as the user starts it in the main window: the new-workspace dialog,
// then the empty tab's spawn button, each with the command line the page builds. In a fresh home its
// first screen draws, and the status the back end gives that screen (the one the workspace card and
// sidebar show) is printed beside what the screen shows. Once the tool's first-run questions are
// answered, typing, Shift+Enter and a two-line paste reach its prompt, it lays itself out anew when the
// window shrinks and grows, and closing the pane leaves none of its processes behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "harness.h"
#include "local_identity.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;


struct Tool {
  std::string kind;
  std::string label;         // its choice in the dialogs
  std::string launch;        // the arguments the spawn flow gives it (a pattern)
  std::string first_screen;  // shown by its first screen in a fresh home
  std::string prompt;        // shown once its prompt takes input
  void (*answer_first_run)(const fs::path& home, const fs::path& repo);
  bool paints_background = false;  // paints every cell's background itself
  // Ends by itself after its first screen when offline, as it documents: the first screen says so.
  bool ends_offline = false;
};

void PrintTo(const Tool& tool, std::ostream* out) { *out << tool.kind; }

void no_questions(const fs::path&, const fs::path&) {}

const Tool kTools[] = {
    // Claude Code's first run checks that it can reach api.anthropic.com and ends when it cannot.
    {"claude", "Claude Code", "--dangerously-skip-permissions --session-id [0-9a-f-]{36}", "Unable to connect to Anthropic services",
     "Not logged in",
     [](const fs::path& home, const fs::path& repo) {
       std::ofstream(home / ".claude.json")
           << R"({"hasCompletedOnboarding":true,"projects":{)" << Json(repo.string()).dump()
           << R"(:{"hasTrustDialogAccepted":true}}})";
       // The warning of its bypass-permissions mode, once accepted.
       fs::create_directories(home / ".claude");
       std::ofstream(home / ".claude" / "settings.json") << R"({"skipDangerousModePermissionPrompt":true})";
     },
     false, true},
    {"codex", "Codex", "--yolo", "Sign in with ChatGPT", "for shortcuts",
     [](const fs::path& home, const fs::path& repo) {
       fs::create_directories(home / ".codex");
       // A key that reaches no service: enough for the prompt to open.
       std::ofstream(home / ".codex" / "auth.json") << R"({"OPENAI_API_KEY":"sk-offline"})";
       std::ofstream(home / ".codex" / "config.toml") << "[projects." << Json(repo.string()).dump()
                                                      << "]\ntrust_level = \"trusted\"\n";
     }},
    {"opencode", "OpenCode", "-c", "Ask anything", "Ask anything", no_questions, true},
    {"pi", "Pi", "", "pi v", "pi v", no_questions},
};

// The agent pane of the selected workspace in the main window.
constexpr char kPane[] = "document.querySelector('[data-visible=\"true\"] .terminal-pane')";
// The rows its terminal shows, trailing blanks cut.
constexpr char kRows[] =
    "[...document.querySelectorAll('[data-visible=\"true\"] .terminal-pane .xterm-rows > div')].map((r) => r.textContent.replace(/\\u00a0/g, ' ').trimEnd())";

std::string screen_has(const std::string& text) {
  return "(" + std::string(kRows) + ").join('\\n').includes(" + Json(text).dump() + ")";
}

// The processes whose environment holds every one of `vars` (one ending in "=" stands for any value):
// a pane's program and everything it started.
std::vector<int> marked_processes(const std::vector<std::string>& vars) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::stringstream environ(read_file(entry.path() / "environ"));
    std::size_t held = 0;
    for (std::string var; std::getline(environ, var, '\0');) {
      held += std::count_if(vars.begin(), vars.end(),
                            [&](const std::string& v) { return v.ends_with('=') ? var.starts_with(v) : var == v; });
    }
    if (held == vars.size()) found.push_back(std::stoi(name));
  }
  return found;
}

std::string command_line(int pid) {
  std::string command = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(command.begin(), command.end(), '\0', ' ');
  return command;
}

struct Lineage {
  int parent = 0, session = 0;
};

Lineage lineage_of(int pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  Lineage l;
  int group = 0;
  if (stat.rfind(')') != std::string::npos)
    std::sscanf(stat.substr(stat.rfind(')') + 2).c_str(), "%*c %d %d %d", &l.parent, &group, &l.session);
  return l;
}

// The value of `name` in the environment `pid` started with.
std::string environment_value(int pid, const std::string& name) {
  std::stringstream environ(read_file("/proc/" + std::to_string(pid) + "/environ"));
  for (std::string var; std::getline(environ, var, '\0');)
    if (var.starts_with(name + "=")) return var.substr(name.size() + 1);
  return "";
}

class AgentTool : public ::testing::TestWithParam<Tool> {};

TEST_P(AgentTool, RunsInAPaneOfflineFromItsFirstScreenToClosing) {
  const Tool& tool = GetParam();
  fs::path tools = agent_tools_dir();
  if (read_file(tools / "package-lock.json") != read_file(source_root() / "tests" / "agent-tools" / "package-lock.json")) {
    GTEST_SKIP() << "the pinned agent programs are not in " << tools << ": run scripts/install-deps";
  }
  fs::path node = on_path("node");
  ASSERT_FALSE(node.empty()) << "no node on PATH (scripts/lib/env.sh puts the pinned one there)";

  TempDir dir;
  fs::path bin = dir.path() / "bin", repo = dir.path() / "repo", home = dir.path() / "home";
  for (const fs::path& p : {bin, repo, home}) fs::create_directories(p);
  fs::create_symlink(tools / "node_modules" / ".bin" / tool.kind, bin / tool.kind);
  fs::create_symlink(node, bin / "node");
  // Panes start the user's login shell, which sets PATH from its profile.
  std::ofstream(home / ".bash_profile") << "export PATH='" << bin.string() << "':$PATH\n";
  std::ofstream(repo / "README") << "agent tools\n";
  std::string git = "git -C '" + repo.string() + "' -c user.email=t@t -c user.name=t ";
  ASSERT_EQ(std::system((git + "init -q -b main && " + git + "add README && " + git + "commit -qm init").c_str()), 0);

  // Every pane of this run carries the run's mark (from the program's environment) and its own id (the
  // back end sets QUORVANE_PANE_ID), wherever its processes go.
  const std::string run_mark = "QUORVANE_TEST_PANE=" + dir.path().filename().string();
  Environment environment = {{"HOME", home.string()}, {"SHELL", "/bin/bash"},
                             {"PATH", bin.string() + ":" + std::getenv("PATH")}, {run_mark.substr(0, run_mark.find('=')), run_mark.substr(run_mark.find('=') + 1)}};
  // Claude Code refuses its bypass-permissions flag to root outside a sandbox; a test run as root is in one.
  if (::geteuid() == 0) environment["IS_SANDBOX"] = "1";
  LocalIdentity identity{dir.path()};
  App app({environment});
  if (!identity.reachable_from(app)) GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
  identity.sign_in(app, "tooltester");
  if (HasFatalFailure()) return;
  app.install_form_helpers();

  // Whatever a failed step leaves of this run's panes is stopped when the test ends.
  struct StopLeftovers {
    std::vector<std::string> marks;
    ~StopLeftovers() {
      for (int pid : marked_processes(marks)) ::kill(pid, SIGKILL);
    }
  } stop_leftovers{{run_mark, "QUORVANE_PANE_ID="}};
  auto marks_of = [&](const std::string& pane) { return std::vector<std::string>{run_mark, "QUORVANE_PANE_ID=" + pane}; };
  auto screen = [&] { return app.execute(std::string("return ") + kRows + ".join('\\n');").get<std::string>(); };
  auto pane_record = [&](const std::string& pane) {
    for (const Json& p : app.invoke("list_panes").value("ok", Json::array()))
      if (p.value("id", "") == pane) return p;
    return Json::object();
  };
  auto status_of = [&](const std::string& pane) { return pane_record(pane).value("status", ""); };
  // The pane the spawn flow put in the grid, once its terminal is up; its command line is the flow's.
  // The pane's shell (its session's leader) runs the command line it was started with, which the
  // back end hands it in QUORVANE_LAUNCH.
  auto started_pane = [&](const std::string& step) -> std::string {
    if (!app.wait_until(std::string(kPane) + "?.querySelector('.xterm-rows')", 60s)) {
      ADD_FAILURE() << "no pane came up " << step << app.screenshot("agent-" + tool.kind + "-no-pane");
      return "";
    }
    const std::string pane = app.execute(std::string("return ") + kPane + ".dataset.paneId;");
    std::string launched;
    for (auto until = std::chrono::steady_clock::now() + 20s; launched.empty() && std::chrono::steady_clock::now() < until;) {
      for (int pid : marked_processes(marks_of(pane)))
        if (lineage_of(pid).session == pid) launched = environment_value(pid, "QUORVANE_LAUNCH");
      if (launched.empty()) std::this_thread::sleep_for(100ms);
    }
    const std::string expected = ".*; " + tool.kind + (tool.launch.empty() ? "" : " " + tool.launch);
    EXPECT_TRUE(std::regex_match(launched, std::regex(expected))) << tool.kind << " " << step << " was started as: " << launched;
    return pane;
  };
  // The tool runs while the pane's shell has a process under it.
  auto tool_running = [&](const std::string& pane) {
    auto pids = marked_processes(marks_of(pane));
    return std::any_of(pids.begin(), pids.end(), [](int pid) {
      const int session = lineage_of(pid).session;
      return session != 0 && session != pid;  // 0: gone before it was read
    });
  };
  // What is left in the pane's session or under its processes is the pane's fault. A daemon the tool
  // detached into a session of its own on purpose (its parent gone, so init adopted it) is the tool's
  // design: it is reported, and stopped here.
  struct Left {
    std::string family;
    std::vector<std::pair<int, std::string>> detached;
  };
  auto left_of = [&](const std::string& pane) {
    Left left;
    for (int pid : marked_processes(marks_of(pane))) {
      std::string command = command_line(pid);
      const Lineage l = lineage_of(pid);
      if (l.parent == 1 && l.session == pid) left.detached.emplace_back(pid, command);
      else left.family += "\n  " + std::to_string(pid) + " (parent " + std::to_string(l.parent) + ", session " + std::to_string(l.session) + "): " + command;
    }
    return left;
  };
  // Closed with the pane's own close button, as the user does.
  auto close = [&](const std::string& pane) {
    ASSERT_FALSE(marked_processes(marks_of(pane)).empty()) << "the pane's processes carry no mark to find them by";
    app.execute("document.querySelector(`[data-pane-id=\"${arguments[0]}\"] [aria-label=\"Close Pane\"]`).click();", Json::array({pane}));
    ASSERT_TRUE(app.wait_until("!document.querySelector(`[data-pane-id=\"" + pane + "\"]`)")) << app.screenshot("agent-" + tool.kind + "-not-closed");
    for (auto until = std::chrono::steady_clock::now() + 15s; !pane_record(pane).empty() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(100ms);
    Left left = left_of(pane);
    for (auto until = std::chrono::steady_clock::now() + 15s; !left.family.empty() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(100ms);
      left = left_of(pane);
    }
    EXPECT_TRUE(left.family.empty()) << "processes of " << tool.kind << " outlived its pane:" << left.family;
    for (const auto& [pid, command] : left.detached) {
      std::printf("agent_detached_after_close_%s: %s\n", tool.kind.c_str(), command.c_str());
      ::kill(pid, SIGKILL);
    }
  };
  const std::string choose_kind = "document.querySelector('[role=radiogroup][aria-label=\"Coding agent\"] [aria-label=\"" + tool.label + "\"]').click();";

  // A workspace on the repository with one agent of this kind, from the new-workspace dialog. The agent
  // works in the repository's own checkout.
  app.execute("localStorage.setItem('quorvane:branch-default-mode', 'current');");
  app.execute("document.querySelector('.new-workspace-row').click();");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('input[aria-label=Directory]')"));
  // Typed again until the dialog has read it: a field filled while the dialog still renders is missed.
  ASSERT_TRUE(app.wait_until("(qvSet('Directory', " + Json(repo.string()).dump() +
                             "), document.querySelector('input[aria-label=Name]').placeholder === 'repo')"));
  app.execute(choose_kind + "document.querySelector('[aria-label=\"1 agent\"]').click();");
  ASSERT_TRUE(app.wait_until("document.querySelector('[aria-label=\"" + tool.label + "\"]').getAttribute('aria-checked') === 'true'"));
  app.execute("[...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Create workspace')).click();");

  // The first screen a newcomer meets, and the status the cockpit gives it once it holds still.
  const std::string first_pane = started_pane("from the new-workspace dialog");
  if (HasFailure()) return;
  // Until its first screen shows, or the tool has come and gone without it.
  bool seen_running = false, ended = false;
  for (auto until = std::chrono::steady_clock::now() + 60s; !ended && std::chrono::steady_clock::now() < until;) {
    if (app.execute("return " + screen_has(tool.first_screen) + ";") == Json(true)) break;
    const bool running = tool_running(first_pane);
    ended = seen_running && !running;
    seen_running = seen_running || running;
    std::this_thread::sleep_for(100ms);
  }
  // A tool that ends at once may be gone before its last output reached the terminal's rows.
  if (ended) app.wait_until(screen_has(tool.first_screen), 10s);
  std::string first = screen();
  if (first.find(tool.first_screen) == std::string::npos) {
    FAIL() << tool.kind << (ended ? " ended by itself offline before its first screen:\n" : " drew no first screen:\n")
           << first << app.screenshot("agent-" + tool.kind + (ended ? "-ended-offline" : "-no-first-screen"));
  }
  // A tool that ends offline after its first screen does so before its status is read.
  for (auto until = std::chrono::steady_clock::now() + 20s; tool.ends_offline && tool_running(first_pane) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(100ms);
  std::string status = status_of(first_pane);
  for (auto still = std::chrono::steady_clock::now(), until = still + 20s;
       std::chrono::steady_clock::now() - still < 3s && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(250ms);
    std::string now = status_of(first_pane);
    if (now != status) status = now, still = std::chrono::steady_clock::now();
  }
  first = screen();
  ended = !tool_running(first_pane);
  EXPECT_TRUE(!ended || tool.ends_offline) << tool.kind << " ended by itself after its first screen:\n" << first;
  std::string asks;
  std::stringstream lines(first);
  for (std::string line; std::getline(lines, line);) {
    auto start = line.find_first_not_of(" ");
    if (start == std::string::npos || line.find_first_not_of(" ─━▀▄█░▒▓*.▐▛▜▝▘") == std::string::npos) continue;
    asks += (asks.empty() ? "" : " | ") + line.substr(start);
  }
  std::printf("agent_first_screen_status_%s: %s\nagent_first_screen_%s: %s\n", tool.kind.c_str(), status.c_str(),
              tool.kind.c_str(), asks.c_str());
  if (ended) std::printf("agent_ends_offline_%s: 1 bool\n", tool.kind.c_str());
  app.screenshot("agent-" + tool.kind + "-first-screen");
  close(first_pane);
  if (HasFatalFailure()) return;

  // The user answers the tool's first-run questions, then starts it again with the empty tab's spawn
  // button.
  tool.answer_first_run(home, repo);
  ASSERT_TRUE(app.wait_until("!!document.querySelector('[data-visible=\"true\"] .qrv-splash--pane button')"))
      << app.screenshot("agent-" + tool.kind + "-no-empty-tab");
  app.execute("document.querySelector('[data-visible=\"true\"] .qrv-splash--pane button').click();");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('[role=dialog][aria-label=\"Spawn layout\"]')"));
  app.execute(choose_kind);
  app.execute("document.querySelector('[aria-label=\"Spawn layout\"] .primary-btn').click();");
  const std::string pane = started_pane("from the empty tab's spawn button");
  if (HasFailure()) return;
  ASSERT_TRUE(app.wait_until(screen_has(tool.prompt), 60s)) << screen() << app.screenshot("agent-" + tool.kind + "-no-prompt");

  // It lays itself out for the width it is given: narrower, then wider than before. Its rows reach
  // past the narrow width again, which a terminal that only cut or kept its old rows would not show.
  const std::string window = app.window_id();
  const std::string widest_row = "Math.max(0, ...(" + std::string(kRows) + ").map((r) => [...r].length))";
  const std::string layout = "JSON.stringify([window.innerWidth, " + std::string(kPane) + ".getBoundingClientRect().width, " + kPane +
                             ".querySelector('.terminal-host').getBoundingClientRect().width, document.documentElement.scrollWidth])";
  auto cols = [&] { return pane_record(pane).value("cols", 0); };
  // From the main window's smallest width to the display's whole width.
  const int before = cols();
  xdotool(app.display(), {"windowsize", "--sync", window, "880", "700"});
  for (auto until = std::chrono::steady_clock::now() + 5s; cols() == before && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(100ms);
  const int narrow = cols();
  app.screenshot("agent-" + tool.kind + "-narrow");
  xdotool(app.display(), {"windowsize", "--sync", window, "1600", "950"});
  for (auto until = std::chrono::steady_clock::now() + 20s; cols() <= narrow + 10 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(100ms);
  ASSERT_GT(cols(), narrow + 10) << "the pane did not widen with its window " << app.execute("return " + layout + ";").dump();
  ASSERT_TRUE(app.wait_until(widest_row + " > " + std::to_string(narrow + 4), 20s))
      << "widest row " << app.execute("return " + widest_row + ";").dump() << " after growing from " << narrow
      << " columns:\n" << screen() << app.screenshot("agent-" + tool.kind + "-no-relayout");

  // Typing and Shift+Enter: the second word on the row under the first, the prompt not submitted.
  const std::string textarea = std::string(kPane) + ".querySelector('.xterm-helper-textarea')";
  app.execute(textarea + ".focus();");
  xdotool(app.display(), {"windowfocus", "--sync", window});
  xdotool(app.display(), {"type", "--delay", "30", "alpha"});
  ASSERT_TRUE(app.wait_until(screen_has("alpha"))) << screen();
  xdotool(app.display(), {"key", "shift+Return"});
  xdotool(app.display(), {"type", "--delay", "30", "omega"});
  const std::string on_next_row = "((rows) => { const a = rows.findIndex((r) => r.includes('alpha')); "
                                  "return a >= 0 && rows[a + 1] !== undefined && rows[a + 1].includes('omega') && !rows[a].includes('omega'); })(" +
                                  std::string(kRows) + ")";
  ASSERT_TRUE(app.wait_until(on_next_row, 10s)) << "Shift+Enter did not start a new line in " << tool.kind << ":\n"
                                                << screen() << app.screenshot("agent-" + tool.kind + "-shift-enter");

  // A two-line paste reaches the prompt whole, and the prompt still holds it unsent.
  app.execute(R"JS(
    const area = arguments[1];
    const data = new DataTransfer();
    data.setData('text/plain', arguments[0]);
    let event;
    try { event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }); } catch {}
    if (!event || !event.clipboardData) {
      event = new Event('paste', { bubbles: true, cancelable: true });
      Object.defineProperty(event, 'clipboardData', { value: data });
    }
    document.querySelector(area).dispatchEvent(event);
  )JS",
              Json::array({"pasted first line\npasted second line",
                           "[data-pane-id=\"" + pane + "\"] .xterm-helper-textarea"}));
  // Claude Code folds a pasted block into a placeholder of its own.
  ASSERT_TRUE(app.wait_until(screen_has("pasted second line") + " || " + screen_has("[Pasted text"), 10s))
      << screen() << app.screenshot("agent-" + tool.kind + "-no-paste");
  EXPECT_TRUE(app.execute("return " + screen_has("alpha") + ";").get<bool>()) << screen();
  app.screenshot("agent-" + tool.kind + "-typed");
  if (tool.paints_background) {
    // The strips outside the whole cells wear the background the tool painted, not the terminal's own.
    Json colours = app.execute(std::string("const pane = ") + kPane + ";" + R"JS(
      const rows = pane.querySelectorAll('.xterm-rows > div');
      const cells = rows[rows.length - 1].querySelectorAll('span');
      return [getComputedStyle(pane.querySelector('.terminal-host')).backgroundColor,
              getComputedStyle(cells[cells.length - 1]).backgroundColor];
    )JS");
    EXPECT_NE(colours[1], "rgba(0, 0, 0, 0)") << colours.dump();
    EXPECT_EQ(colours[0], colours[1]) << app.screenshot("agent-" + tool.kind + "-edge");
  }

  close(pane);
}

INSTANTIATE_TEST_SUITE_P(RealTools, AgentTool, ::testing::ValuesIn(kTools),
                         [](const ::testing::TestParamInfo<Tool>& info) { return info.param.kind; });

}  // namespace
}  // namespace e2e
