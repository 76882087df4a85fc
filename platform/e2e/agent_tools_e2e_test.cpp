// The real agent programs in panes of the real program: Claude Code, Codex, OpenCode and Pi as
// tests/agent-tools pins them (scripts/install-deps puts them in the dependency cache). Each runs with no
// account and no network. In a fresh home its first screen draws, and the status the back end gives that
// screen (the one the workspace card and sidebar show) is printed beside what the screen shows. In a home
// where the tool's first-run questions are answered, typing, Shift+Enter and a two-line paste reach its
// prompt, it lays itself out anew when the window shrinks and grows, and closing the pane leaves none of
// its processes behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path source_root() { return fs::weakly_canonical(fs::path(__FILE__).parent_path() / ".." / ".."); }

// Where scripts/install-deps put the programs (scripts/lib/env.sh names the dependency cache).
fs::path agent_tools_dir() {
  if (const char* cache = std::getenv("QUORVANE_DEPS_CACHE")) return fs::path(cache) / "agent-tools";
  if (const char* xdg = std::getenv("XDG_CACHE_HOME")) return fs::path(xdg) / "quorvane-deps" / "agent-tools";
  return fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/root") / ".cache" / "quorvane-deps" / "agent-tools";
}

fs::path on_path(const std::string& program) {
  std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(path, dir, ':');) {
    fs::path candidate = fs::path(dir) / program;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

struct Tool {
  std::string kind;
  std::string first_screen;  // shown by its first screen in a fresh home
  std::string prompt;        // shown once its prompt takes input
  void (*answer_first_run)(const fs::path& home, const fs::path& repo);
  bool paints_background = false;  // paints every cell's background itself
};

void PrintTo(const Tool& tool, std::ostream* out) { *out << tool.kind; }

void no_questions(const fs::path&, const fs::path&) {}

const Tool kTools[] = {
    {"claude", "Claude Code", "Not logged in",
     [](const fs::path& home, const fs::path& repo) {
       std::ofstream(home / ".claude.json")
           << R"({"hasCompletedOnboarding":true,"projects":{)" << Json(repo.string()).dump()
           << R"(:{"hasTrustDialogAccepted":true}}})";
     }},
    {"codex", "Sign in with ChatGPT", "for shortcuts",
     [](const fs::path& home, const fs::path& repo) {
       fs::create_directories(home / ".codex");
       // A key that reaches no service: enough for the prompt to open.
       std::ofstream(home / ".codex" / "auth.json") << R"({"OPENAI_API_KEY":"sk-offline"})";
       std::ofstream(home / ".codex" / "config.toml") << "[projects." << Json(repo.string()).dump()
                                                      << "]\ntrust_level = \"trusted\"\n";
     }},
    {"opencode", "Ask anything", "Ask anything", no_questions, true},
    {"pi", "pi v", "pi v", no_questions},
};

// The rows the pane page's terminal shows, trailing blanks cut.
constexpr char kRows[] =
    "[...document.querySelectorAll('.popout-body .xterm-rows > div')].map((r) => r.textContent.replace(/\\u00a0/g, ' ').trimEnd())";

std::string screen_has(const std::string& text) {
  return "(" + std::string(kRows) + ").join('\\n').includes(" + Json(text).dump() + ")";
}

// The processes whose environment holds `mark` (or a variable starting with it): the pane's program and
// everything it started.
std::vector<int> marked_processes(const std::string& mark, bool prefix = false) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string environ = read_file(entry.path() / "environ");
    std::stringstream vars(environ);
    for (std::string var; std::getline(vars, var, '\0');) {
      if (prefix ? var.starts_with(mark) : var == mark) {
        found.push_back(std::stoi(name));
        break;
      }
    }
  }
  return found;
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
  fs::path bin = dir.path() / "bin", repo = dir.path() / "repo", fresh = dir.path() / "fresh-home",
           answered = dir.path() / "answered-home";
  for (const fs::path& p : {bin, repo, fresh, answered}) fs::create_directories(p);
  fs::create_symlink(tools / "node_modules" / ".bin" / tool.kind, bin / tool.kind);
  fs::create_symlink(node, bin / "node");
  // Panes start the user's login shell, which sets PATH from its profile.
  for (const fs::path& home : {fresh, answered}) std::ofstream(home / ".bash_profile") << "export PATH='" << bin.string() << "':$PATH\n";
  std::ofstream(repo / "README") << "agent tools\n";
  std::string git = "git -C '" + repo.string() + "' -c user.email=t@t -c user.name=t ";
  ASSERT_EQ(std::system((git + "init -q -b main && " + git + "add README && " + git + "commit -qm init").c_str()), 0);
  tool.answer_first_run(answered, repo);

  App app({{{"HOME", fresh.string()}, {"SHELL", "/bin/bash"}, {"PATH", bin.string() + ":" + std::getenv("PATH")}}});
  Json created = app.invoke("create_workspace", {{"name", tool.kind}, {"repoPath", repo.string()}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string ws = created["ok"]["id"];

  // Whatever a failed step leaves of this run's panes is stopped when the test ends.
  struct StopLeftovers {
    std::string prefix;
    ~StopLeftovers() {
      for (int pid : marked_processes(prefix, true)) ::kill(pid, SIGKILL);
    }
  } stop_leftovers{"QUORVANE_TEST_PANE=" + dir.path().filename().string() + "/"};
  auto mark_of = [&](const std::string& pane) { return "QUORVANE_TEST_PANE=" + dir.path().filename().string() + "/" + pane; };
  auto spawn = [&](const std::string& pane, const fs::path& home) {
    Json r = app.invoke("spawn_pane", {{"paneId", pane},
                                       {"workspaceId", ws},
                                       {"cmd", tool.kind},
                                       {"args", Json::array()},
                                       {"cwd", repo.string()},
                                       {"rows", 24},
                                       {"cols", 80},
                                       {"agentName", "Nova"},
                                       {"env", {{"HOME", home.string()}, {"QUORVANE_TEST_PANE", mark_of(pane).substr(mark_of(pane).find('=') + 1)}}},
                                       {"secure", false},
                                       {"graphEnabled", false}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    app.execute("location.href = arguments[0];", Json::array({"index.html?pane=" + pane + "&workspaceId=" + ws +
                                                              "&name=Nova&kind=" + tool.kind + "&accent=%23c792ea"}));
    ASSERT_TRUE(app.wait_until("!!document.querySelector('.popout-body .xterm-rows')"));
  };
  auto screen = [&] { return app.execute(std::string("return ") + kRows + ".join('\\n');").get<std::string>(); };
  auto status_of = [&](const std::string& pane) -> std::string {
    Json panes = app.invoke("list_panes").value("ok", Json::array());
    for (const Json& p : panes)
      if (p.value("id", "") == pane) return p.value("status", "");
    return "";
  };
  // What is left in the pane's session or under its processes is the pane's fault. A daemon the tool
  // detached into a session of its own on purpose (its parent gone, so init adopted it) is the tool's
  // design: it is reported, and stopped here.
  struct Left {
    std::string family;
    std::vector<std::pair<int, std::string>> detached;
  };
  auto left_of = [&](const std::string& mark) {
    Left left;
    for (int pid : marked_processes(mark)) {
      std::string command = read_file("/proc/" + std::to_string(pid) + "/cmdline");
      std::replace(command.begin(), command.end(), '\0', ' ');
      std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      int parent = 0, group = 0, session = 0;
      if (stat.rfind(')') != std::string::npos)
        std::sscanf(stat.substr(stat.rfind(')') + 2).c_str(), "%*c %d %d %d", &parent, &group, &session);
      if (parent == 1 && session == pid) left.detached.emplace_back(pid, command);
      else left.family += "\n  " + std::to_string(pid) + " (parent " + std::to_string(parent) + ", session " + std::to_string(session) + "): " + command;
    }
    return left;
  };
  auto close = [&](const std::string& pane) {
    const std::string mark = mark_of(pane);
    ASSERT_FALSE(marked_processes(mark).empty()) << "the pane's processes carry no mark to find them by";
    Json r = app.invoke("close_pane", {{"paneId", pane}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    Left left = left_of(mark);
    for (auto until = std::chrono::steady_clock::now() + 15s; !left.family.empty() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(100ms);
      left = left_of(mark);
    }
    EXPECT_TRUE(left.family.empty()) << "processes of " << tool.kind << " outlived its pane:" << left.family;
    for (const auto& [pid, command] : left.detached) {
      std::printf("agent_detached_after_close_%s: %s\n", tool.kind.c_str(), command.c_str());
      ::kill(pid, SIGKILL);
    }
  };

  // The first screen a newcomer meets, and the status the cockpit gives it once it holds still.
  spawn("first-" + tool.kind, fresh);
  if (HasFatalFailure()) return;
  if (!app.wait_until(screen_has(tool.first_screen) + " || " + screen_has("[process exited"), 60s)) {
    FAIL() << tool.kind << " drew no first screen:\n" << screen() << app.screenshot("agent-" + tool.kind + "-no-first-screen");
  }
  std::string first = screen();
  if (first.find(tool.first_screen) == std::string::npos) {
    app.screenshot("agent-" + tool.kind + "-ended-offline");
    GTEST_SKIP() << tool.kind << " ends by itself offline before its first screen:\n" << first;
  }
  std::string status = status_of("first-" + tool.kind);
  for (auto still = std::chrono::steady_clock::now(), until = still + 20s;
       std::chrono::steady_clock::now() - still < 3s && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(250ms);
    std::string now = status_of("first-" + tool.kind);
    if (now != status) status = now, still = std::chrono::steady_clock::now();
  }
  first = screen();
  std::string asks;
  std::stringstream lines(first);
  for (std::string line; std::getline(lines, line);) {
    auto start = line.find_first_not_of(" ");
    if (start == std::string::npos || line.find_first_not_of(" ─━▀▄█░▒▓*.▐▛▜▝▘") == std::string::npos) continue;
    asks += (asks.empty() ? "" : " | ") + line.substr(start);
  }
  std::printf("agent_first_screen_status_%s: %s\nagent_first_screen_%s: %s\n", tool.kind.c_str(), status.c_str(),
              tool.kind.c_str(), asks.c_str());
  app.screenshot("agent-" + tool.kind + "-first-screen");
  close("first-" + tool.kind);
  if (HasFatalFailure()) return;

  // The prompt, with the first-run questions answered.
  const std::string pane = "prompt-" + tool.kind;
  spawn(pane, answered);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app.wait_until(screen_has(tool.prompt), 60s)) << screen() << app.screenshot("agent-" + tool.kind + "-no-prompt");

  // It lays itself out for the width it is given: narrower, then wider than before. Its rows reach
  // past the narrow width again, which a terminal that only cut or kept its old rows would not show.
  const std::string window = app.window_id();
  const std::string widest_row = "Math.max(0, ...(" + std::string(kRows) + ").map((r) => [...r].length))";
  const std::string layout = "JSON.stringify([window.innerWidth, document.querySelector('.popout-body').getBoundingClientRect().width, "
                             "document.querySelector('.terminal-host').getBoundingClientRect().width, document.documentElement.scrollWidth])";
  auto cols = [&] {
    for (const Json& p : app.invoke("list_panes").value("ok", Json::array()))
      if (p.value("id", "") == pane) return p.value("cols", 0);
    return 0;
  };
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
  app.execute("document.querySelector('.popout-body .xterm-helper-textarea').focus();");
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
    const area = document.querySelector('.popout-body .xterm-helper-textarea');
    const data = new DataTransfer();
    data.setData('text/plain', arguments[0]);
    let event;
    try { event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }); } catch {}
    if (!event || !event.clipboardData) {
      event = new Event('paste', { bubbles: true, cancelable: true });
      Object.defineProperty(event, 'clipboardData', { value: data });
    }
    area.dispatchEvent(event);
  )JS",
              Json::array({"pasted first line\npasted second line"}));
  // Claude Code folds a pasted block into a placeholder of its own.
  ASSERT_TRUE(app.wait_until(screen_has("pasted second line") + " || " + screen_has("[Pasted text"), 10s))
      << screen() << app.screenshot("agent-" + tool.kind + "-no-paste");
  EXPECT_TRUE(app.execute("return " + screen_has("alpha") + ";").get<bool>()) << screen();
  app.screenshot("agent-" + tool.kind + "-typed");
  if (tool.paints_background) {
    // The strips outside the whole cells wear the background the tool painted, not the terminal's own.
    Json colours = app.execute(R"JS(
      const rows = document.querySelectorAll('.popout-body .xterm-rows > div');
      const cells = rows[rows.length - 1].querySelectorAll('span');
      return [getComputedStyle(document.querySelector('.terminal-host')).backgroundColor,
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
