// Agent hooks in the real program: status hooks installed into the stand-in agents' settings files, the
// stand-in running them as the agent tools do, and the watcher turning each line into the pane's status
// and a "hook://event" while the agent prints nothing; a stand-in Codex session found by discovery.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "harness.h"
#include "local_identity.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// weakly_canonical folds the ".." parts away and makes the path absolute. AgentHome uses the
// result as a symlink target, and a relative target would be looked up from the link's own folder.
fs::path fixture_agent() {
  return fs::weakly_canonical(fs::path(__FILE__).parent_path() / ".." / ".." / "tests" / "fixtures" / "agents" /
                              "interactive-agent");
}

// `dir` comes first because the other members are initialised from its path. Declare an AgentHome
// before the App that uses it: objects are destroyed in reverse order, so the program is stopped
// before its folders are removed.
struct AgentHome {
  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path bin = dir.path() / "bin";
  fs::path work = dir.path() / "work";
  fs::path data = dir.path() / "data";

  AgentHome() {
    for (const fs::path& p : {home, bin, work, data}) fs::create_directories(p);
    // One script serves under both names; the tests wait for "claude ready" or "codex ready"
    // depending on which link was started.
    for (const char* kind : {"claude", "codex"}) fs::create_symlink(fixture_agent(), bin / kind);
    std::ofstream(home / ".bash_profile") << "export PATH='" << bin.string() << "':$PATH\n";
  }
  AppOptions options() const {
    return AppOptions{{{"HOME", home.string()},
                       {"SHELL", "/bin/bash"},
                       {"PATH", bin.string() + ":" + std::getenv("PATH")},
                       {"QUORVANE_DATA_DIR", data.string()}}};
  }
};

// `|| {}` covers the time before the terminal is drawn: querySelector gives null, `{}.textContent`
// is undefined and the result is '' instead of an exception.
constexpr char kTerminalText[] = "(document.querySelector('.popout-body .xterm-rows') || {}).textContent || ''";

// dump() turns the text into a quoted, escaped JavaScript literal, so a quote or backslash in it
// cannot end the string early.
std::string terminal_has(const std::string& text) {
  return "(" + std::string(kTerminalText) + ").includes(" + Json(text).dump() + ")";
}

// Two kinds of focus are needed: the page's, so keys land in the terminal's input element, and the
// X server's, because xdotool's key presses go to the focused window. `--sync` waits for the
// window focus to change before the first key is sent.
void type_into_terminal(App& app, const std::string& text) {
  app.execute("document.querySelector('.popout-body .xterm-helper-textarea').focus();");
  xdotool(app.display(), {"windowfocus", "--sync", app.window_id()});
  xdotool(app.display(), {"type", "--delay", "20", text});
  xdotool(app.display(), {"key", "Return"});
}

void open_pane(App& app, const std::string& ws, const std::string& pane, const std::string& kind, const fs::path& cwd) {
  ok(app, "spawn_pane",
     {{"paneId", pane}, {"workspaceId", ws}, {"cmd", kind}, {"args", Json::array()}, {"cwd", cwd.string()},
      {"rows", 24}, {"cols", 80}, {"agentName", "Nova"}, {"secure", false}, {"graphEnabled", false}});
  // The pane is spawned before the page moves to its pop-out address. %23 is an encoded '#'; a
  // bare one would start the URL fragment and cut the colour out of the query.
  app.execute("location.href = arguments[0];", Json::array({"index.html?pane=" + pane + "&workspaceId=" + ws +
                                                            "&name=Nova&kind=" + kind + "&accent=%23c792ea"}));
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.popout-body .xterm-rows')"));
  app.execute(R"JS(
    window.hookEvents = [];
    window.statuses = [];
    window.__QUORVANE_IPC__.listen("hook://event", (p) => window.hookEvents.push(p.event));
    window.__QUORVANE_IPC__.listen("agent://status/" + arguments[0], (p) => window.statuses.push(p.status));
  )JS", Json::array({pane}));
}

TEST(AgentHooks, InstalledHooksDriveThePaneStatusWhileTheAgentIsSilent) {
  AgentHome home;
  App app(home.options());
  ASSERT_FALSE(ok(app, "agent_hook_status", {{"agent", "claude"}}).get<bool>());
  ok(app, "install_agent_hook", {{"agent", "claude"}});
  ASSERT_TRUE(ok(app, "agent_hook_status", {{"agent", "claude"}}).get<bool>());
  std::string ws = ok(app, "create_workspace", {{"name", "hooks"}, {"repoPath", home.work.string()}})["id"];

  open_pane(app, ws, "hooks-claude", "claude", home.work);
  ASSERT_TRUE(app.wait_until(terminal_has("claude ready")));
  // The listeners may come after the start's line; the prompt's lines come after them.
  type_into_terminal(app, "attention");
  // This prompt ends at Notification without a Stop, which the Stop count of one after the next
  // prompt relies on.
  ASSERT_TRUE(app.wait_until("window.hookEvents.includes('Notification')", 10s))
      << app.execute("return window.hookEvents;").dump();
  EXPECT_TRUE(app.wait_until("window.statuses.at(-1) === 'awaiting_input'"))
      << app.execute("return window.statuses;").dump();
  app.screenshot("hooks-attention");

  type_into_terminal(app, "hello");
  ASSERT_TRUE(app.wait_until("window.hookEvents.filter((e) => e === 'Stop').length === 1", 10s))
      << app.execute("return window.hookEvents;").dump();
  EXPECT_TRUE(app.wait_until("window.statuses.at(-1) === 'idle'")) << app.execute("return window.statuses;").dump();
  // One submit for "attention" and one for "hello".
  EXPECT_EQ(app.execute("return window.hookEvents.filter((e) => e === 'UserPromptSubmit').length;"), 2);
  app.screenshot("hooks-stopped");

  ok(app, "uninstall_agent_hook", {{"agent", "claude"}});
  const Json before = app.execute("return window.hookEvents.length;");
  type_into_terminal(app, "after uninstall");
  // The echo proves the agent has handled the prompt, so an unchanged event count cannot simply
  // mean that the input never arrived.
  ASSERT_TRUE(app.wait_until(terminal_has("got:after uninstall")));
  std::this_thread::sleep_for(2s);  // more than two watcher passes
  EXPECT_EQ(app.execute("return window.hookEvents.length;"), before) << "uninstalled hooks append nothing";
}

// Iterating as unsigned char keeps bytes from 0x80 up in the range 128 to 255 instead of negative.
// "hello\r" becomes [104,101,108,108,111,13], where 13 is the Return key that submits the prompt.
Json bytes_of(const std::string& text) {
  Json data = Json::array();
  for (unsigned char c : text) data.push_back(c);
  return data;
}

// The cockpit turns each hook event into a notice in the title bar's bell: started, working, needs
// attention and finished, for a pane the page did not start itself (so it is named "Agent").
TEST(AgentHooks, HookEventsBecomeNoticesInTheBell) {
  AgentHome home;
  fs::create_directories(home.dir.path() / "identity");
  LocalIdentity identity(home.dir.path() / "identity");
  AppOptions options = home.options();
  options.environment["PATH"] = identity.bin().string() + ":" + options.environment["PATH"];
  options.environment["XDG_DATA_HOME"] = (home.home / ".local/share").string();
  options.environment["XDG_CACHE_HOME"] = (home.home / ".cache").string();
  App app(options);
  if (!identity.reachable_from(app)) {
    GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
  }
  identity.sign_in(app, "hooktester");
  // A fatal assertion inside sign_in returns only from that helper, so the test has to stop itself
  // here.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.qrv-bell-badge')"));
  ok(app, "install_agent_hook", {{"agent", "claude"}});
  std::string ws = ok(app, "create_workspace", {{"name", "bell"}, {"repoPath", home.work.string()}})["id"];
  ok(app, "spawn_pane",
     {{"paneId", "bell-claude"}, {"workspaceId", ws}, {"cmd", "claude"}, {"args", Json::array()},
      {"cwd", home.work.string()}, {"rows", 24}, {"cols", 80}, {"agentName", "Nova"}, {"secure", false},
      {"graphEnabled", false}});
  app.execute("document.querySelector('.qrv-bell-badge').click();");
  // Joining the notices into one string lets a single comparison check their texts, order and
  // number.
  constexpr char kNotices[] =
      "[...document.querySelectorAll('.qrv-bell-popover .qrv-bell-text')].map((e) => e.textContent).join(' | ')";
  // Waits for an exact match, since notices arrive one by one, and prints the actual list on
  // failure. It uses EXPECT, so later steps still run.
  auto shows = [&](const std::string& expected) {
    EXPECT_TRUE(app.wait_until(std::string(kNotices) + " === " + Json(expected).dump(), 20s))
        << app.execute(std::string("return ") + kNotices + ";").dump();
  };
  // Waiting for the start notice before sending input keeps it the oldest entry in the lists
  // below.
  shows("Agent started");
  // A prompt, the agent asking for attention, a second prompt and its answer: newest first, the bell
  // shows the last four and counts the rest.
  ok(app, "send_input", {{"paneId", "bell-claude"}, {"data", bytes_of("attention\r")}});
  shows("Agent needs your attention | Agent is working | Agent started");
  ok(app, "send_input", {{"paneId", "bell-claude"}, {"data", bytes_of("hello\r")}});
  shows("Agent finished responding | Agent is working | Agent needs your attention | Agent is working");
  // One start notice plus two from each prompt makes five; four are shown, so "Agent started" has
  // moved into the count.
  EXPECT_EQ(app.execute("return document.querySelector('.qrv-bell-more').textContent;"), "+1 earlier");
  app.screenshot("hooks-bell");
  ok(app, "close_pane", {{"paneId", "bell-claude"}});
}

TEST(AgentHooks, ACodexSessionIsFoundForItsPane) {
  AgentHome home;
  App app(home.options());
  std::string ws = ok(app, "create_workspace", {{"name", "codex"}, {"repoPath", home.work.string()}})["id"];
  const auto started_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
  open_pane(app, ws, "hooks-codex", "codex", home.work);
  ASSERT_TRUE(app.wait_until(terminal_has("codex ready")));
  // Symlinks in the temporary path are resolved, so the search gets the real directory rather than
  // an alias of it.
  const std::string cwd = fs::canonical(home.work).string();
  Json found = ok(app, "capture_agent_session", {{"cmd", "codex"}, {"cwd", cwd}, {"afterMs", started_ms}, {"exclude", Json::array()}});
  ASSERT_TRUE(found.is_string()) << found.dump();
  EXPECT_TRUE(found.get<std::string>().starts_with("standin-"));
  // The same search with the found id excluded must come back empty, which also shows that no
  // second session matched. A refused command answers null too, but `ok` has already failed the
  // test then.
  Json excluded = ok(app, "capture_agent_session",
                     {{"cmd", "codex"}, {"cwd", cwd}, {"afterMs", started_ms}, {"exclude", Json::array({found})}});
  EXPECT_TRUE(excluded.is_null());
}

}  // namespace
}  // namespace e2e
