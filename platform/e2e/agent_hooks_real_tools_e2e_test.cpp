// The status hooks against the real Claude Code and Codex (as tests/agent-tools pins them), offline: the
// hooks are turned on from the sidebar's quick action and the Integrations tab, the page opens the agent
// in a new workspace, and every status the pane takes is printed beside the screen that drew it and the
// hook events the tool fired. A restart resumes the Codex session the page captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "harness.h"
#include "local_identity.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;


constexpr char kPageHelpers[] = R"JS(
  window.qvSet = (label, value) => {
    const field = document.querySelector(`input[aria-label="${label}"]`);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  };
  window.qvPress = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith(text)).click();
  window.qvPanes = () => [...document.querySelectorAll('[data-visible="true"] .terminal-pane')];
  window.qvText = (cell) => [...cell.querySelectorAll(".xterm-rows > div")].map((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n");
  // Every status the back end gives the first pane, in order, as the page polls it.
  window.qvSeen = [];
  setInterval(() => window.__QUORVANE_IPC__.invoke("list_panes").then((panes) => {
    const s = panes[0] && panes[0].status;
    if (s && window.qvSeen.at(-1) !== s) window.qvSeen.push(s);
  }), 100);
)JS";

// The processes whose environment holds `mark`.
std::vector<int> marked_processes(const std::string& mark) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::stringstream vars(read_file(entry.path() / "environ"));
    for (std::string var; std::getline(vars, var, '\0');) {
      if (var == mark) {
        found.push_back(std::stoi(name));
        break;
      }
    }
  }
  return found;
}

// A signed-in cockpit whose panes find the pinned tool on PATH, in a home of its own.
struct RealTool {
  TempDir dir;
  fs::path home = dir.path() / "home", bin = dir.path() / "bin", repo = dir.path() / "repo", data = dir.path() / "data";
  std::optional<LocalIdentity> identity;
  AppOptions options;
  std::optional<App> app;
  std::string skip;

  explicit RealTool(const std::string& kind) {
    fs::path tools = agent_tools_dir();
    if (read_file(tools / "package-lock.json") != read_file(source_root() / "tests" / "agent-tools" / "package-lock.json")) {
      skip = "the pinned agent programs are not in " + tools.string() + ": run scripts/install-deps";
      return;
    }
    fs::path node = on_path("node");
    if (node.empty()) {
      skip = "no node on PATH";
      return;
    }
    for (const fs::path& p : {home, bin, repo, data}) fs::create_directories(p);
    fs::create_symlink(tools / "node_modules" / ".bin" / kind, bin / kind);
    fs::create_symlink(node, bin / "node");
    std::ofstream(home / ".bash_profile") << "export PATH='" << bin.string() << "':$PATH\n";
    std::ofstream(repo / "README") << "hooks\n";
    std::string git = "git -C '" + repo.string() + "' -c user.email=t@t -c user.name=t ";
    EXPECT_EQ(std::system((git + "init -q -b main && " + git + "add README && " + git + "commit -qm init").c_str()), 0);
    identity.emplace(dir.path());
    options = AppOptions{{{"HOME", home.string()},
                          {"SHELL", "/bin/bash"},
                          {"PATH", bin.string() + ":" + std::getenv("PATH")},
                          {"QUORVANE_DATA_DIR", data.string()},
                          {"XDG_DATA_HOME", (home / ".local/share").string()},
                          {"XDG_CACHE_HOME", (home / ".cache").string()}}};
    // Claude Code refuses its bypass-permissions mode as root unless told it runs in a sandbox.
    if (::geteuid() == 0) options.environment["IS_SANDBOX"] = "1";
  }

  // Codex leaves a daemon of its own behind, detached on purpose: it is reported and stopped with the
  // program's other leftovers, found by the data folder every process of this run inherits.
  ~RealTool() {
    app.reset();
    for (int pid : marked_processes("QUORVANE_DATA_DIR=" + data.string())) {
      std::string command = read_file("/proc/" + std::to_string(pid) + "/cmdline");
      std::replace(command.begin(), command.end(), '\0', ' ');
      std::printf("hooks_real_left_running: %s\n", command.c_str());
      ::kill(pid, SIGKILL);
    }
  }

  // Starts the program and signs in; false (with `skip` set) when this build cannot.
  bool start() {
    app.emplace(options);
    if (!identity->reachable_from(*app)) {
      skip = "this build's content policy keeps the page from reaching a loopback identity service";
      return false;
    }
    identity->sign_in(*app, "hooktester");
    app->execute(kPageHelpers);
    EXPECT_TRUE(app->wait_until("!!document.querySelector('.new-workspace-row')", 15s));
    return true;
  }

  // A workspace on the repository with one agent of `label`, made through the dialog.
  void create_workspace(const std::string& label) {
    App& a = *app;
    a.execute("localStorage.setItem('quorvane:branch-default-mode', 'current');");
    a.execute("document.querySelector('.new-workspace-row').click();");
    ASSERT_TRUE(a.wait_until("!!document.querySelector('input[aria-label=Directory]')"));
    ASSERT_TRUE(a.wait_until("(qvSet('Directory', " + Json(repo.string()).dump() +
                             "), document.querySelector('input[aria-label=Name]').placeholder === 'repo')"));
    a.execute("document.querySelector(arguments[0]).click(); document.querySelector('[aria-label=\"1 agent\"]').click();",
              Json::array({"[aria-label=\"" + label + "\"]"}));
    a.execute("qvPress('Create workspace');");
    ASSERT_TRUE(a.wait_until("qvPanes().length === 1", 30s));
  }

  std::string pane_id() { return app->execute("return qvPanes()[0].dataset.paneId;").get<std::string>(); }
  std::string screen() { return app->execute("return qvPanes().length ? qvText(qvPanes()[0]) : '';").get<std::string>(); }
  bool screen_shows(const std::string& text, std::chrono::milliseconds limit = 60s) {
    return app->wait_until("qvPanes().length > 0 && qvText(qvPanes()[0]).includes(" + Json(text).dump() + ")", limit);
  }
  void keys(const std::string& text) {
    Json data = Json::array();
    for (unsigned char c : text) data.push_back(c);
    ok(*app, "send_input", {{"paneId", pane_id()}, {"data", data}});
    std::this_thread::sleep_for(400ms);
  }

  // The pane's status once it has held for three seconds, as the back end, the workspace card's light and
  // the Agents row show it.
  std::string settled_status() {
    const std::string read =
        "return [qvSeen.at(-1) || '', (document.querySelector('.workspace-card .status-dot') || {dataset: {}}).dataset.status || '', "
        "(document.querySelector('.agent-row .agent-status') || {dataset: {}}).dataset.status || ''].join(' / ');";
    std::string status = app->execute(read).get<std::string>();
    for (auto still = std::chrono::steady_clock::now(), until = still + 20s;
         std::chrono::steady_clock::now() - still < 3s && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(250ms);
      std::string now = app->execute(read).get<std::string>();
      if (now != status) status = now, still = std::chrono::steady_clock::now();
    }
    return status;
  }

  // The events the status hooks wrote for this run, in order.
  std::string hook_events() {
    std::string events;
    std::stringstream lines(read_file(home / ".quorvane" / "hooks.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      Json value = Json::parse(line, nullptr, false);
      if (value.is_object()) events += (events.empty() ? "" : ",") + value.value("event", "?");
    }
    return events.empty() ? "none" : events;
  }

  // Prints one observation: what the pane settled on and what the hooks wrote so far.
  void figure(const std::string& kind, const std::string& step) {
    const std::string status = settled_status();
    std::string seen = app->execute("return qvSeen.join(' > ');").get<std::string>();
    std::printf("hooks_real_%s_%s: %s (statuses so far: %s; hook events: %s)\n", kind.c_str(), step.c_str(),
                status.c_str(), seen.c_str(), hook_events().c_str());
    // The back end's status, the workspace card's light and the Agents row agree.
    const std::string backend = status.substr(0, status.find(' '));
    EXPECT_EQ(status, backend + " / " + backend + " / " + backend) << step;
    std::fflush(stdout);
    app->screenshot("hooks-real-" + kind + "-" + step);
  }
};

TEST(AgentHooksRealTools, ClaudeCodeFromTheQuickActionToAFailedRequest) {
  RealTool tool("claude");
  if (!tool.skip.empty()) GTEST_SKIP() << tool.skip;
  // Onboarding done, the folder not yet trusted. The user's own hook (here: one noting the events the
  // cockpit does not listen to) stays beside the cockpit's.
  std::ofstream(tool.home / ".claude.json") << R"({"hasCompletedOnboarding":true})";
  fs::create_directories(tool.home / ".claude");
  const fs::path probe = tool.dir.path() / "other-events";
  std::ofstream(tool.home / ".claude" / "settings.json")
      << R"({"hooks":{"StopFailure":[{"hooks":[{"type":"command","command":"echo StopFailure >> )" << probe.string()
      << R"("}]}],"SessionEnd":[{"hooks":[{"type":"command","command":"echo SessionEnd >> )" << probe.string() << R"("}]}]}})";
  if (!tool.start()) GTEST_SKIP() << tool.skip;
  App& app = *tool.app;

  ASSERT_TRUE(app.wait_until("!!document.querySelector('.quick-action[data-action=hooks]')"));
  app.execute("document.querySelector('.quick-action[data-action=hooks]').click();");
  ASSERT_TRUE(app.wait_until("document.querySelector('.quick-action[data-action=hooks]').textContent.includes('Live agent status on')"));
  const std::string settings = read_file(tool.home / ".claude" / "settings.json");
  ASSERT_NE(settings.find("quorvane-managed-hook"), std::string::npos) << settings;
  ASSERT_NE(settings.find("echo StopFailure"), std::string::npos) << settings;
  app.screenshot("hooks-real-claude-quick-action");

  tool.create_workspace("Claude Code");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(tool.screen_shows("Trust this folder?")) << tool.screen() << app.screenshot("hooks-real-claude-no-trust");
  tool.figure("claude", "trust_folder");
  tool.keys("\x1b[B");
  tool.keys("\r");
  ASSERT_TRUE(tool.screen_shows("Bypass Permissions mode", 30s)) << tool.screen();
  tool.figure("claude", "bypass_permissions");
  tool.keys("\x1b[B");
  tool.keys("\r");
  ASSERT_TRUE(tool.screen_shows("Not logged in", 30s)) << tool.screen();
  app.wait_until("qvSeen.at(-1) === 'idle'", 10s);
  tool.figure("claude", "session_start");
  EXPECT_NE(tool.hook_events().find("SessionStart"), std::string::npos);

  tool.keys("hello there");
  tool.keys("\r");
  ASSERT_TRUE(tool.screen_shows("Please run /login", 30s)) << tool.screen();
  EXPECT_NE(tool.hook_events().find("UserPromptSubmit"), std::string::npos);
  EXPECT_TRUE(app.wait_until("qvSeen.lastIndexOf('working') > qvSeen.indexOf('idle')", 10s))
      << app.execute("return qvSeen;").dump();
  tool.figure("claude", "after_failed_request");
  std::printf("hooks_real_claude_other_events: %s\n", read_file(probe).empty() ? "none" : read_file(probe).c_str());
  EXPECT_NE(read_file(probe).find("StopFailure"), std::string::npos);
}

TEST(AgentHooksRealTools, CodexFromTheIntegrationsTabToARestartThatResumesItsSession) {
  RealTool tool("codex");
  if (!tool.skip.empty()) GTEST_SKIP() << tool.skip;
  // A key that reaches no service, and the folder trusted: the tool opens its prompt.
  fs::create_directories(tool.home / ".codex");
  std::ofstream(tool.home / ".codex" / "auth.json") << R"({"OPENAI_API_KEY":"sk-offline"})";
  std::ofstream(tool.home / ".codex" / "config.toml")
      << "[projects." << Json(tool.repo.string()).dump() << "]\ntrust_level = \"trusted\"\n";
  if (!tool.start()) GTEST_SKIP() << tool.skip;
  App& app = *tool.app;

  app.press_keys("ctrl+comma");
  ASSERT_TRUE(app.wait_until("[...document.querySelectorAll('.qrv-settings-tab')].some((t) => t.textContent.includes('Integrations'))"));
  app.execute("[...document.querySelectorAll('.qrv-settings-tab')].find((t) => t.textContent.includes('Integrations')).click();");
  const std::string codex_button =
      "[...document.querySelectorAll('.qrv-settings-row')].find((r) => r.textContent.includes('Codex')).querySelector('button')";
  ASSERT_TRUE(app.wait_until(codex_button + ".textContent === 'Install'"));
  app.execute(codex_button + ".click();");
  ASSERT_TRUE(app.wait_until(codex_button + ".textContent === 'Uninstall'"));
  ASSERT_NE(read_file(tool.home / ".codex" / "hooks.json").find("quorvane-managed-hook"), std::string::npos);
  app.screenshot("hooks-real-codex-integrations");
  app.press_keys("Escape");
  ASSERT_TRUE(app.wait_until("!document.querySelector('.qrv-settings')"));

  tool.create_workspace("Codex");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(tool.screen_shows("Hooks need review")) << tool.screen() << app.screenshot("hooks-real-codex-no-review");
  tool.figure("codex", "hooks_review");
  tool.keys("2");
  tool.keys("\r");
  ASSERT_TRUE(tool.screen_shows("Ask Codex to do anything", 30s)) << tool.screen();
  tool.figure("codex", "prompt");

  tool.keys("hello there");
  tool.keys("\r");
  ASSERT_TRUE(tool.screen_shows("esc to interrupt", 30s)) << tool.screen();
  EXPECT_TRUE(app.wait_until("qvSeen.at(-1) === 'working'", 10s)) << app.execute("return qvSeen;").dump();
  EXPECT_NE(tool.hook_events().find("UserPromptSubmit"), std::string::npos) << tool.hook_events();
  std::this_thread::sleep_for(5s);  // past the quiet rule's three seconds
  tool.figure("codex", "retrying_request");
  tool.keys("\x1b");
  ASSERT_TRUE(tool.screen_shows("Conversation interrupted", 15s)) << tool.screen();
  tool.figure("codex", "interrupted");

  // The page captures the session of the pane and saves it with the workspace; a restart resumes it.
  Json workspaces = ok(app, "list_workspaces");
  ASSERT_EQ(workspaces.size(), 1u);
  const std::string ws = workspaces[0]["id"];
  std::string session;
  for (auto until = std::chrono::steady_clock::now() + 30s; session.empty() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(500ms)) {
    Json state = app.invoke("restore_workspace", {{"workspaceId", ws}}).value("ok", Json());
    Json parsed = state.is_string() ? Json::parse(state.get<std::string>(), nullptr, false) : Json();
    if (parsed.is_object())
      for (const Json& p : parsed.value("panes", Json::array()))
        if (p.contains("sessionId") && p["sessionId"].is_string()) session = p["sessionId"];
  }
  ASSERT_FALSE(session.empty()) << "the page saved no Codex session id";
  std::printf("hooks_real_codex_captured_session: %s\n", session.c_str());
  ok(app, "persist_pane_buffers");
  ASSERT_TRUE(app.wait_for_storage_on_disk());
  tool.app.reset();
  fs::remove(tool.home / ".quorvane" / "hooks.jsonl");
  tool.app.emplace(tool.options);
  App& again = *tool.app;
  again.execute(kPageHelpers);
  ASSERT_TRUE(again.wait_until("qvPanes().length === 1", 30s)) << again.screenshot("hooks-real-codex-no-restore");
  ASSERT_TRUE(tool.screen_shows("hello there", 60s)) << tool.screen() << again.screenshot("hooks-real-codex-not-resumed");
  tool.figure("codex", "resumed");
}

}  // namespace
}  // namespace e2e
