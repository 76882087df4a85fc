// The main road of workspaces and panes in the real program: live agent terminals in the pane page,
// typing and Ctrl+C reaching stand-in agents, status events, a pop-out window folding back, and a
// restart restoring the selected workspace from its saved state. The grid and sidebar sit behind the
// sign-in gate, so these tests drive the pane page (which has no gate) and the restore that the root
// runs behind the gate.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <algorithm>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "harness.h"
#include "local_identity.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;


fs::path fixture_agent() {
  // This file sits in platform/e2e of the source tree; the fixtures in tests/ beside platform/.
  return fs::weakly_canonical(fs::path(__FILE__).parent_path() / ".." / ".." / "tests" / "fixtures" / "agents" /
                              "interactive-agent");
}

// A home folder, a git repository and a folder of stand-in agents named like the real tools.
struct Road {
  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path bin = dir.path() / "bin";
  fs::path repo = dir.path() / "repo";
  fs::path data = dir.path() / "data";

  Road() {
    for (const fs::path& p : {home, bin, repo, data}) fs::create_directories(p);
    for (const char* kind : {"claude", "codex", "opencode", "pi"}) fs::create_symlink(fixture_agent(), bin / kind);
    // Panes start the user's login shell, which sets PATH from its profile.
    std::ofstream(home / ".bash_profile") << "export PATH='" << bin.string() << "':$PATH\n";
    std::string git = "git -C '" + repo.string() + "' ";
    std::ofstream(repo / "README") << "road\n";
    EXPECT_EQ(std::system((git + "init -q -b main && " + git + "-c user.email=t@t -c user.name=t add README && " + git +
                           "-c user.email=t@t -c user.name=t commit -qm init").c_str()),
              0);
  }

  AppOptions options() const {
    return AppOptions{{{"HOME", home.string()},
                       {"SHELL", "/bin/bash"},
                       {"PATH", bin.string() + ":" + std::getenv("PATH")},
                       {"QUORVANE_DATA_DIR", data.string()}}};
  }
};

// The text of the pane page's terminal.
constexpr char kTerminalText[] = "(document.querySelector('.popout-body .xterm-rows') || {}).textContent || ''";

std::string terminal_has(const std::string& text) {
  return "(" + std::string(kTerminalText) + ").includes(" + Json(text).dump() + ")";
}

void open_pane_page(App& app, const std::string& pane, const std::string& kind, const std::string& ws) {
  app.execute("location.href = arguments[0];", Json::array({"index.html?pane=" + pane + "&workspaceId=" + ws +
                                                            "&name=Nova&kind=" + kind + "&accent=%23c792ea"}));
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.popout-body .xterm-rows')"));
}

void type_into_terminal(App& app, const std::string& text) {
  app.execute("document.querySelector('.popout-body .xterm-helper-textarea').focus();");
  std::string window = app.window_id();
  xdotool(app.display(), {"windowfocus", "--sync", window});
  xdotool(app.display(), {"type", "--delay", "20", text});
  xdotool(app.display(), {"key", "Return"});
}

Json spawn(App& app, const std::string& ws, const std::string& id, const std::string& kind, const Json& args,
           const fs::path& cwd) {
  return ok(app, "spawn_pane",
            {{"paneId", id}, {"workspaceId", ws}, {"cmd", kind}, {"args", args}, {"cwd", cwd.string()}, {"rows", 24},
             {"cols", 80}, {"agentName", "Nova"}, {"secure", false}, {"graphEnabled", false}});
}

TEST(MainRoad, AgentPanesAreLiveTerminalsThatTypingAndCtrlCReach) {
  Road road;
  App app(road.options());
  std::string ws = ok(app, "create_workspace", {{"name", "road"}, {"repoPath", road.repo.string()}})["id"];
  const Json launch = {{"claude", {"--dangerously-skip-permissions"}}, {"opencode", {"-c"}}, {"codex", {"--yolo"}},
                       {"pi", Json::array()}};
  for (auto& [kind, args] : launch.items()) spawn(app, ws, "road-" + kind, kind, args, road.repo);

  for (auto& [kind, args] : launch.items()) {
    open_pane_page(app, "road-" + kind, kind, ws);
    std::string line = kind + " ready (";
    for (size_t i = 0; i < args.size(); i++) line += (i ? " " : "") + args[i].get<std::string>();
    ASSERT_TRUE(app.wait_until(terminal_has(line + ")"))) << app.execute(std::string("return ") + kTerminalText);
  }
  app.screenshot("main-road-pi-pane");

  open_pane_page(app, "road-claude", "claude", ws);
  ASSERT_TRUE(app.wait_until(terminal_has("claude ready")));
  app.execute(R"JS(
    window.statuses = [];
    window.__QUORVANE_IPC__.listen("agent://status/road-claude", (p) => window.statuses.push(p.status));
  )JS");
  type_into_terminal(app, "hello agent");
  ASSERT_TRUE(app.wait_until(terminal_has("got:hello agent"))) << app.execute(std::string("return ") + kTerminalText);

  // Ctrl+C in a focused terminal is the agent's byte 0x03, never a copy.
  app.press_keys("ctrl+c");
  ASSERT_TRUE(app.wait_until(terminal_has("got:ctrl-c"))) << app.execute(std::string("return ") + kTerminalText);

  type_into_terminal(app, "work 8");
  ASSERT_TRUE(app.wait_until("window.statuses.includes('working')"));
  ASSERT_TRUE(app.wait_until("window.statuses.lastIndexOf('idle') > window.statuses.indexOf('working')", 15s))
      << app.execute("return window.statuses;").dump();
  app.screenshot("main-road-claude-typed");

  type_into_terminal(app, "quit");
  ASSERT_TRUE(app.wait_until(terminal_has("bye")));
  // The agent ran inside the user's login shell; the pane ends when that shell does.
  type_into_terminal(app, "exit");
  ASSERT_TRUE(app.wait_until(terminal_has("[process exited with code 0]"), 15s))
      << app.execute(std::string("return ") + kTerminalText);
  app.screenshot("main-road-claude-exited");
}

// The marks the agents draw (⎿ under a tool call, ⏵ before a mode, braille spinners) have glyphs in the
// terminal's fonts: each inks differently from a character that no font draws.
TEST(MainRoad, TheTerminalFontsDrawTheAgentsMarks) {
  Road road;
  App app(road.options());
  std::string ws = ok(app, "create_workspace", {{"name", "glyphs"}, {"repoPath", road.repo.string()}})["id"];
  spawn(app, ws, "glyphs-1", "claude", Json::array(), road.repo);
  open_pane_page(app, "glyphs-1", "claude", ws);
  Json drawn = app.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const family = getComputedStyle(document.querySelector('.popout-body .xterm-rows')).fontFamily;
    const marks = ['⎿', '⏵', '⠋', '⠙'];
    const ink = (ch) => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 48;
      const g = canvas.getContext('2d');
      g.font = `32px ${family}`;
      g.fillStyle = '#fff';
      g.fillText(ch, 4, 36);
      return Array.from(g.getImageData(0, 0, 48, 48).data.filter((_, i) => i % 4 === 3)).join(',');
    };
    Promise.all(marks.map((ch) => document.fonts.load(`32px ${family}`, ch))).then(() => {
      const missing = ink('͸');
      done(Object.fromEntries(marks.map((ch) => [ch, ink(ch) !== missing && /[1-9]/.test(ink(ch))])));
    }, (e) => done(String(e)));
  )JS");
  EXPECT_EQ(drawn, Json({{"⎿", true}, {"⏵", true}, {"⠋", true}, {"⠙", true}})) << drawn.dump();
  // The fonts that draw the marks have letters too: the cells still take their width from a monospaced
  // font, even in the first terminal, measured before Hack has loaded.
  int cols = 0;
  for (const Json& p : ok(app, "list_panes"))
    if (p.value("id", "") == "glyphs-1") cols = p.value("cols", 0);
  ASSERT_GT(cols, 0);
  Json widths = app.execute(R"JS(
    const rows = document.querySelector('.popout-body .xterm-rows');
    const g = document.createElement('canvas').getContext('2d');
    g.font = `${getComputedStyle(rows).fontSize} Hack`;
    return [document.querySelector('.popout-body .xterm-screen').getBoundingClientRect().width / arguments[0], g.measureText('W').width];
  )JS",
                             Json::array({cols}));
  EXPECT_NEAR(widths[0].get<double>(), widths[1].get<double>(), 0.5) << "cell width against Hack's W: " << widths.dump()
                                                                       << app.screenshot("main-road-glyph-cells");
}

TEST(MainRoad, APopOutWindowShowsItsPaneLiveAndFoldsBackWhenClosed) {
  Road road;
  // Started from a bare environment's locale: the title's em dash must reach the window all the same.
  AppOptions options = road.options();
  options.environment["LC_ALL"] = "C";
  options.environment["LANG"] = "C";
  App app(options);
  std::string ws = ok(app, "create_workspace", {{"name", "pop"}, {"repoPath", road.repo.string()}})["id"];
  spawn(app, ws, "pop-1", "claude", {"--dangerously-skip-permissions"}, road.repo);
  open_pane_page(app, "pop-1", "claude", ws);
  type_into_terminal(app, "before");
  ASSERT_TRUE(app.wait_until(terminal_has("got:before")));
  ok(app, "plugin:window|create",
     {{"label", "pane-pop-1"},
      {"url", "index.html?pane=pop-1&workspaceId=" + ws + "&name=Nova&kind=claude&accent=%237fb4f0"},
      {"title", "Nova — claude"},
      {"width", 560},
      {"height", 720}});
  std::string popout = xdotool(app.display(), {"search", "--sync", "--onlyvisible", "--name", "Nova — claude"});
  popout = popout.substr(0, popout.find('\n'));
  ASSERT_FALSE(popout.empty());
  // The pop-out subscribes on its own with replay: what the pane printed before is there, and typing in
  // the pop-out reaches the same agent, whose answer the main window's page shows too.
  xdotool(app.display(), {"windowfocus", "--sync", popout});
  xdotool(app.display(), {"mousemove", "--window", popout, "280", "400", "click", "1"});
  // Keyboard focus reaches the pop-out's terminal at some point after the click: press Return until the
  // agent answers an empty line, then type.
  const std::string answers = "(" + std::string(kTerminalText) + ").split('got:').length";
  int before = app.execute("return " + answers + ";").get<int>();
  bool focused = false;
  for (int i = 0; i < 20 && !focused; i++) {
    xdotool(app.display(), {"key", "Return"});
    focused = app.wait_until(answers + " > " + std::to_string(before), 300ms);
  }
  ASSERT_TRUE(focused);
  xdotool(app.display(), {"type", "--delay", "20", "from the window"});
  xdotool(app.display(), {"key", "Return"});
  ASSERT_TRUE(app.wait_until(terminal_has("got:from the window")))
      << app.execute(std::string("return ") + kTerminalText);
  // Closing the window folds the live pane back: the main window hears it from the back end.
  app.execute(R"JS(
    window.folded = [];
    window.__QUORVANE_IPC__.listen("pane-popout-closed", (p) => window.folded.push(p));
  )JS");
  ok(app, "plugin:window|close", {{"label", "pane-pop-1"}});
  ASSERT_TRUE(app.wait_until("window.folded.length === 1"));
  EXPECT_EQ(app.execute("return window.folded[0];"), Json({{"action", "return"}, {"paneId", "pop-1"}, {"workspaceId", ws}}));
  EXPECT_EQ(ok(app, "list_panes").size(), 1u);
  app.screenshot("main-road-after-popout");
}

TEST(MainRoad, AQueuedPromptWithAnImageIsPastedIntoAPaneWithoutEnter) {
  Road road;
  App app(road.options());
  std::string ws = ok(app, "create_workspace", {{"name", "queue"}, {"repoPath", road.repo.string()}})["id"];
  spawn(app, ws, "q-1", "codex", {"--yolo"}, road.repo);
  open_pane_page(app, "q-1", "codex", ws);
  ASSERT_TRUE(app.wait_until(terminal_has("codex ready")));
  const Json png = {137, 80, 78, 71, 13, 10, 26, 10};
  Json row = ok(app, "queue_add", {{"text", "fix the login page"}, {"imageData", {{png, "png"}}}});
  ASSERT_TRUE(row.contains("id")) << row.dump();
  Json launched = ok(app, "queue_launch", {{"id", row["id"]}, {"paneId", "q-1"}});
  ASSERT_TRUE(launched.contains("typed")) << launched.dump();
  std::string typed = launched["typed"];
  EXPECT_NE(typed.find("\x1b[200~"), std::string::npos);
  EXPECT_NE(typed.find(".quorvane/images/img-1.png"), std::string::npos);
  EXPECT_EQ(typed.find('\r'), std::string::npos);
  EXPECT_TRUE(fs::exists(road.repo / ".quorvane" / "images" / "img-1.png"));
  ASSERT_TRUE(app.wait_until(terminal_has("fix the login page")));
  // Nothing pressed Enter: the agent has answered no line since its prompt.
  EXPECT_EQ(app.execute("return " + std::string(kTerminalText) + ";").get<std::string>().find("got:"), std::string::npos);
  app.screenshot("main-road-queue-launched");
}

TEST(MainRoad, AFileDroppedOnATerminalIsTypedAsAQuotedPath) {
  Road road;
  App app(road.options());
  std::string ws = ok(app, "create_workspace", {{"name", "drop"}, {"repoPath", road.repo.string()}})["id"];
  spawn(app, ws, "drop-1", "pi", Json::array(), road.repo);
  open_pane_page(app, "drop-1", "pi", ws);
  ASSERT_TRUE(app.wait_until(terminal_has("pi ready")));
  fs::path file = road.dir.path() / "notes with space.txt";
  std::ofstream(file) << "dropped";
  fs::path peer_out = road.dir.path() / "peer.out";
  Process peer({desktop_peer().string(), "drag-source", "1360", "40", file.string()}, {{"DISPLAY", app.display().name()}},
               peer_out);
  for (int i = 0; i < 400 && read_file(peer_out).find("ready") == std::string::npos; ++i) peer.wait_for(25ms);
  ASSERT_NE(read_file(peer_out).find("ready"), std::string::npos);
  xdotool(app.display(), {"mousemove", "--sync", "1440", "120", "mousedown", "1"});
  for (std::string x : {"1420", "1300", "900", "600", "420", "400"}) xdotool(app.display(), {"mousemove", "--sync", x, "300"});
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.popout-body.drop-target')"));
  app.screenshot("main-road-drop-hover");
  xdotool(app.display(), {"mouseup", "1"});
  // The path is typed at the prompt, quoted, with one space after it and no Enter.
  const std::string typed = "'" + file.string() + "' ";
  ASSERT_TRUE(app.wait_until(terminal_has(typed))) << app.execute(std::string("return ") + kTerminalText);
  EXPECT_FALSE(app.execute("return !!document.querySelector('.drop-target');"));
  app.press_keys("Return");
  ASSERT_TRUE(app.wait_until(terminal_has("got:" + typed))) << app.execute(std::string("return ") + kTerminalText);
  app.screenshot("main-road-dropped");
}

TEST(MainRoad, ATerminalKeepsUpWithAFloodOfColouredOutput) {
  Road road;
  App app(road.options());
  std::string ws = ok(app, "create_workspace", {{"name", "flood"}, {"repoPath", road.repo.string()}})["id"];
  spawn(app, ws, "flood-1", "claude", Json::array(), road.repo);
  open_pane_page(app, "flood-1", "claude", ws);
  ASSERT_TRUE(app.wait_until(terminal_has("claude ready")));
  // The page notes when Enter goes down and when the last line shows, so the figure is the page's own.
  app.execute(R"JS(
    window.flood = {};
    window.addEventListener("keydown", (e) => { if (e.key === "Enter") window.flood.start = performance.now(); }, true);
    const rows = document.querySelector(".popout-body .xterm-rows");
    new MutationObserver(() => {
      if (window.flood.start && !window.flood.end && rows.textContent.includes("flood-done")) window.flood.end = performance.now();
    }).observe(rows, { childList: true, subtree: true, characterData: true });
  )JS");
  constexpr long kBytes = 16L * 1024 * 1024;
  type_into_terminal(app, "flood " + std::to_string(kBytes));
  ASSERT_TRUE(app.wait_until("!!window.flood.end", 120s));
  double ms = app.execute("return window.flood.end - window.flood.start;").get<double>();
  std::printf("e2e_terminal_view_bytes: %.1f MB\ne2e_terminal_view_rate: %.1f MB/s\n", kBytes / 1e6, kBytes / 1e6 / (ms / 1000));
  app.screenshot("main-road-flood");
}

TEST(MainRoad, ARestartRestoresTheSelectedWorkspaceUnderNewIds) {
  Road road;
  std::string ws;
  {
    App app(road.options());
    ws = ok(app, "create_workspace", {{"name", "again"}, {"repoPath", road.repo.string()}})["id"];
    spawn(app, ws, "old-pane", "claude", {"--dangerously-skip-permissions", "--session-id", "sess-1"}, road.repo);
    open_pane_page(app, "old-pane", "claude", ws);
    ASSERT_TRUE(app.wait_until(terminal_has("claude ready")));
    type_into_terminal(app, "remember me");
    ASSERT_TRUE(app.wait_until(terminal_has("got:remember me")));
    Json state = {{"agentKind", "claude"},
                  {"useWorktrees", false},
                  {"secure", false},
                  {"prReview", false},
                  {"tabs",
                   {{{"id", "tab-a"},
                     {"name", "1"},
                     {"layoutTree", {{"type", "leaf"}, {"paneId", "old-pane"}}},
                     {"focusedPaneId", "old-pane"},
                     {"zoomedPaneId", nullptr}}}},
                  {"focusedTabId", "tab-a"},
                  {"panes",
                   {{{"id", "old-pane"},
                     {"cmd", "claude"},
                     {"args", {"--dangerously-skip-permissions"}},
                     {"cwd", road.repo.string()},
                     {"sessionId", "sess-1"}},
                    {{"id", "gone-pane"}, {"cmd", "retired-tool"}, {"args", Json::array()}}}}};
    ok(app, "save_workspace_state", {{"workspaceId", ws}, {"stateJson", state.dump()}});
    ok(app, "persist_pane_buffers");
  }
  App app(road.options());
  // The root restores the selected (first) workspace at start-up, behind the sign-in gate.
  ASSERT_TRUE(app.wait_until(R"JS((() => {
      window.__panes ??= null;
      window.__QUORVANE_IPC__.invoke("list_panes").then((p) => (window.__panes = p));
      return Array.isArray(window.__panes) && window.__panes.length === 1;
    })())JS",
                             20s));
  Json panes = app.execute("return window.__panes;");
  std::string fresh = panes[0]["id"];
  EXPECT_NE(fresh, "old-pane");
  EXPECT_EQ(panes[0]["workspace_id"], ws);
  // The output of the run before the restart is kept under the old id for the replay.
  Json saved = ok(app, "get_persisted_pane_buffer", {{"paneId", "old-pane"}});
  ASSERT_TRUE(saved.is_array()) << saved.dump();
  std::string text;
  for (const Json& b : saved) text += static_cast<char>(b.get<int>());
  EXPECT_NE(text.find("got:remember me"), std::string::npos) << text;
  open_pane_page(app, fresh, "claude", ws);
  // A session that Claude Code does not know is started anew under the same id.
  ASSERT_TRUE(app.wait_until(terminal_has("claude ready (--dangerously-skip-permissions --session-id sess-1)")))
      << app.execute(std::string("return ") + kTerminalText);
  app.screenshot("main-road-restored-pane");
}

// ---- the grid, behind the sign-in gate

constexpr char kPageHelpers[] = R"JS(
  window.qvSet = (label, value) => {
    const field = document.querySelector(`input[aria-label="${label}"]`);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  };
  window.qvPress = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith(text)).click();
  window.qvPanes = () => [...document.querySelectorAll('[data-visible="true"] .terminal-pane')];
  window.qvText = (cell) => (cell.querySelector(".xterm-rows") || {}).textContent || "";
)JS";

// The program past the sign-in gate against the local identity service. False (and the test skipped)
// when this build's content policy keeps the page from reaching a loopback service.
struct SignedIn {
  Road road;
  LocalIdentity identity{road.dir.path()};
  AppOptions options;
  std::optional<App> app;
};

bool sign_in(SignedIn& s, const Environment& extra = {}) {
  s.options = s.road.options();
  s.options.environment["XDG_DATA_HOME"] = (s.road.home / ".local/share").string();
  s.options.environment["XDG_CACHE_HOME"] = (s.road.home / ".cache").string();
  for (const auto& [name, value] : extra) s.options.environment[name] = value;
  s.app.emplace(s.options);
  App& app = *s.app;
  if (!s.identity.reachable_from(app)) return false;
  s.identity.sign_in(app, "roadtester");
  app.execute(kPageHelpers);
  EXPECT_TRUE(app.wait_until("!!document.querySelector('.new-workspace-row')", 15s));
  return true;
}

// A newcomer's first run: scripts/run's start-up path starts the local identity service and hands the
// program its address, so the sign-in screen offers sign-in at once and ends in the cockpit.
TEST(MainRoad, TheFirstRunSignsInAgainstTheLocalIdentityServiceAndReachesTheCockpit) {
  Road road;
  fs::path root = fs::weakly_canonical(fs::path(__FILE__).parent_path() / ".." / "..");
  fs::path program = road.bin / "quorvane-first-run";
  std::ofstream(program) << "#!/bin/sh\nexec " << (root / "scripts/lib/start-cockpit").string() << " "
                         << desktop_binary().string() << " \"$@\"\n";
  fs::permissions(program, fs::perms::owner_all);
  std::ofstream(road.bin / "xdg-open") << "#!/bin/sh\nexec node -e 'fetch(process.argv[1]).catch(() => {})' \"$1\"\n";
  fs::permissions(road.bin / "xdg-open", fs::perms::owner_all);
  AppOptions options = road.options();
  options.binary = program;
  options.environment["QUORVANE_FAKE_IDENTITY_PORT"] = "0";
  App app(options);
  app.execute(kPageHelpers);
  constexpr char kReachable[] = R"JS(
    const done = arguments[0];
    fetch(window.__QUORVANE_IPC__.defaults.idUrl + "/auth/v1/settings").then(() => done(true), () => done(false));
  )JS";
  if (app.execute_async(kReachable) != Json(true)) {
    GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
  }
  ASSERT_TRUE(app.wait_until("[...document.querySelectorAll('button')].some((b) => b.textContent.includes('Continue with Google'))", 20s))
      << app.execute("return document.body.innerText;");
  app.screenshot("first-run-sign-in");
  app.execute("qvPress('Continue with Google');");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('input[aria-label=Handle]')", 30s));
  app.execute("qvSet('Handle', 'newcomer'); qvPress('Claim handle');");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.new-workspace-row')", 15s));
  app.screenshot("first-run-cockpit");
}

// Creates a workspace on the repository through the dialog with the given number of agents.
void create_workspace(App& app, const fs::path& repo, int agents) {
  // These agents share the repository's checkout; per-agent worktrees have an end-to-end test of their own.
  app.execute("localStorage.setItem('quorvane:branch-default-mode', 'current');");
  app.execute("document.querySelector('.new-workspace-row').click();");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('input[aria-label=Directory]')"));
  // Typed again until the dialog has read it: a field filled while the dialog still renders is missed.
  ASSERT_TRUE(app.wait_until("(qvSet('Directory', " + Json(repo.string()).dump() +
                             "), document.querySelector('input[aria-label=Name]').placeholder === 'repo')"));
  app.execute("document.querySelector(arguments[0]).click();",
              Json::array({"[aria-label=\"" + std::to_string(agents) + (agents == 1 ? " agent" : " agents") + "\"]"}));
  app.screenshot("main-road-grid-new-workspace");
  app.execute("qvPress('Create workspace');");
  ASSERT_TRUE(app.wait_until("qvPanes().length === " + std::to_string(agents) +
                                 " && qvPanes().every((c) => qvText(c).includes('claude ready (--dangerously-skip-permissions --session-id'))",
                             30s));
}

TEST(MainRoad, TheGridCreatesSplitsZoomsAndShowsStatusOnTheCard) {
  SignedIn signed_in;
  if (!sign_in(signed_in)) GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
  Road& road = signed_in.road;
  AppOptions& options = signed_in.options;
  std::optional<App>& first = signed_in.app;
  App& app = *first;

  create_workspace(app, road.repo, 4);
  if (HasFatalFailure()) return;
  EXPECT_EQ(app.execute("return document.querySelector('.card-meta').textContent;"), "@main · 4p");
  app.screenshot("main-road-grid-quad");

  // Typing reaches the focused agent; its work shows on the workspace card.
  app.execute("document.querySelector('.terminal-pane.focused .xterm-helper-textarea').focus();");
  xdotool(app.display(), {"windowfocus", "--sync", app.window_id()});
  xdotool(app.display(), {"type", "--delay", "20", "work 15"});
  xdotool(app.display(), {"key", "Return"});
  // The card's light shows the most urgent status of all panes (an agent waiting for input outranks
  // one working); its meta line counts the working ones.
  ASSERT_TRUE(app.wait_until("document.querySelector('.card-meta').textContent === '@main · 4p · 1 working'", 10s))
      << app.screenshot("main-road-grid-not-working");
  EXPECT_EQ(app.execute("return document.querySelector('.agent-row.active .agent-status').dataset.status;"), "working");
  Json light = app.execute("return document.querySelector('.workspace-card .status-dot').dataset.status;");
  EXPECT_TRUE(light == "working" || light == "awaiting_input") << light;
  app.screenshot("main-road-grid-working");
  ASSERT_TRUE(app.wait_until("document.querySelector('.card-meta').textContent === '@main · 4p'", 15s));
  // Ctrl+C in the grid is still the agent's 0x03.
  app.press_keys("ctrl+c");
  ASSERT_TRUE(app.wait_until("qvText(document.querySelector('.terminal-pane.focused')).includes('got:ctrl-c')"));

  // Drag the gutter between the first two panes 120 px to the left: the split keeps the new ratio.
  Json g = app.execute("const r = document.querySelector('.gutter.gutter-horizontal').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2, qvPanes()[0].getBoundingClientRect().width];");
  int gx = g[0].get<double>(), gy = g[1].get<double>();
  std::string win = app.window_id();
  xdotool(app.display(), {"mousemove", "--window", win, std::to_string(gx), std::to_string(gy), "mousedown", "1", "mousemove",
                          "--window", win, std::to_string(gx - 60), std::to_string(gy), "mousemove", "--window", win,
                          std::to_string(gx - 120), std::to_string(gy), "mouseup", "1"});
  ASSERT_TRUE(app.wait_until("Math.abs(qvPanes()[0].getBoundingClientRect().width - " + std::to_string(g[2].get<double>() - 120) + ") < 4"))
      << app.execute("return qvPanes()[0].getBoundingClientRect().width;").dump();
  // A double-click on it evens the split out again.
  Json g2 = app.execute("const r = document.querySelector('.gutter.gutter-horizontal').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
  xdotool(app.display(), {"mousemove", "--window", win, std::to_string(g2[0].get<int>()), std::to_string(g2[1].get<int>()),
                          "click", "--repeat", "2", "1"});
  ASSERT_TRUE(app.wait_until("Math.abs(qvPanes()[0].getBoundingClientRect().width - " + std::to_string(g[2].get<double>()) + ") < 4"));

  // Swap the first two panes by dragging the first one's top bar onto the second.
  Json ids = app.execute("return qvPanes().slice(0, 2).map((c) => c.dataset.paneId);");
  Json bars = app.execute("return qvPanes().slice(0, 2).map((c) => { const r = c.querySelector('.pane-name').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; });");
  xdotool(app.display(), {"mousemove", "--window", win, std::to_string(bars[0][0].get<int>()), std::to_string(bars[0][1].get<int>()),
                          "mousedown", "1", "mousemove", "--window", win, std::to_string(bars[0][0].get<int>() + 20),
                          std::to_string(bars[0][1].get<int>() + 20), "mousemove", "--window", win,
                          std::to_string(bars[1][0].get<int>()), std::to_string(bars[1][1].get<int>() + 100), "mouseup", "1"});
  const std::string left_of = "(id) => document.querySelector(`[data-pane-id=\"${id}\"]`).getBoundingClientRect().left";
  ASSERT_TRUE(app.wait_until("((at) => at(" + ids[0].dump() + ") > at(" + ids[1].dump() + "))(" + left_of + ")", 5s))
      << app.screenshot("main-road-grid-no-swap");

  // Split right with the keyboard; zoom with the keyboard and unzoom with the header button; a new tab.
  app.press_keys("ctrl+shift+d");
  ASSERT_TRUE(app.wait_until("qvPanes().length === 5", 20s));
  app.press_keys("ctrl+shift+z");
  ASSERT_TRUE(app.wait_until("qvPanes().length === 1")) << app.screenshot("main-road-grid-no-zoom");
  app.execute("document.querySelector('.workspace-header [aria-label=\"Unzoom Pane\"]').click();");
  ASSERT_TRUE(app.wait_until("qvPanes().length === 5"));
  // Split down and close the new pane again, both from the keyboard.
  app.press_keys("ctrl+shift+alt+d");
  ASSERT_TRUE(app.wait_until("qvPanes().length === 6", 20s)) << app.screenshot("main-road-grid-no-split-down");
  app.press_keys("ctrl+shift+alt+k");
  ASSERT_TRUE(app.wait_until("qvPanes().length === 5", 20s)) << app.screenshot("main-road-grid-no-close");
  app.screenshot("main-road-grid-split");

  // Pop the focused pane out into its own window; closing that window folds it back into the grid.
  std::string popped = app.execute("return document.querySelector('.terminal-pane.focused').dataset.paneId;");
  app.execute("document.querySelector('.terminal-pane.focused [aria-label=\"Open in New Window\"]').click();");
  ASSERT_TRUE(app.wait_until("qvPanes().length === 4 && document.body.innerText.includes('⧉ popped out')"));
  app.screenshot("main-road-grid-popped-out");
  ok(app, "plugin:window|close", {{"label", "pane-" + popped}});
  ASSERT_TRUE(app.wait_until("qvPanes().length === 5 && !document.body.innerText.includes('⧉ popped out')"));
  EXPECT_EQ(app.execute("return document.querySelector('.terminal-pane.focused').dataset.paneId;"), popped);

  app.press_keys("ctrl+shift+t");
  ASSERT_TRUE(app.wait_until("document.querySelectorAll('.ws-tab').length === 2"));
  app.screenshot("main-road-grid-new-tab");

  // Quit and start again: the workspace comes back from its saved state, every pane started afresh
  // under a new id, the tabs rebuilt and the tab that was shown shown again.
  Json before = app.execute("return qvPanes().map((c) => c.dataset.paneId);");
  ok(app, "persist_pane_buffers");
  // The web view writes its storage (and with it the sign-in session) to disk shortly after a change.
  ASSERT_TRUE(app.wait_for_storage_on_disk());
  first.reset();
  App again(options);
  again.execute(kPageHelpers);
  ASSERT_TRUE(again.wait_until("document.querySelectorAll('.ws-tab').length === 2 && qvPanes().length === 5", 30s))
      << again.screenshot("main-road-grid-restore-failed");
  // The tab shown when the state was saved (the new, empty one) is shown again; go to the agents' tab.
  EXPECT_EQ(again.execute("return document.querySelector('.ws-tab.active .tab-name').textContent;"), "2");
  again.execute("document.querySelector('.ws-tab').click();");
  // Each pane runs afresh (the replay of its saved output above the new run is checked on the view's
  // own terminal in the interface tests: the page shows only the rows on screen).
  ASSERT_TRUE(again.wait_until("qvPanes().every((c) => qvText(c).includes('claude ready'))", 20s))
      << again.execute("return qvPanes().map(qvText);").dump();
  Json after = again.execute("return qvPanes().map((c) => c.dataset.paneId);");
  for (const Json& id : after) EXPECT_EQ(std::find(before.begin(), before.end(), id), before.end()) << id;
  again.screenshot("main-road-grid-restored");
}

// Another workspace with an empty tab stays out of the way: the click on the selected workspace's
// terminal focuses it, and what the user types reaches its agent.
// Keys typed through XTEST into the focused pane of the grid reach its screen while the other pane
// floods. The page notes when each key goes down and when its echo shows on the pane's rows.
TEST(MainRoad, TypingBesideAFloodReachesTheScreenAtOnce) {
  SignedIn signed_in;
  if (!sign_in(signed_in)) GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
  App& app = *signed_in.app;
  create_workspace(app, signed_in.road.repo, 2);
  if (HasFatalFailure()) return;
  app.execute(R"JS(
    window.typing = { down: [], shown: [] };
    const typist = document.querySelector('.terminal-pane.focused');
    window.qvTypist = typist;
    window.qvFlood = qvPanes().find((c) => c !== typist);
    const rows = typist.querySelector('.xterm-rows');
    typist.querySelector('.xterm-helper-textarea').addEventListener("keydown", (e) => {
      if (e.key === "q") window.typing.down.push(performance.now());
    }, true);
    new MutationObserver(() => {
      const seen = (rows.textContent.match(/q/g) || []).length;
      while (window.typing.shown.length < Math.min(seen, window.typing.down.length)) window.typing.shown.push(performance.now());
    }).observe(rows, { childList: true, subtree: true, characterData: true });
  )JS");
  const std::string window = app.window_id();
  // The other pane floods 1 GiB, far more than the typing takes to pass.
  app.execute("qvFlood.querySelector('.xterm-helper-textarea').focus();");
  xdotool(app.display(), {"windowfocus", "--sync", window});
  xdotool(app.display(), {"type", "--delay", "20", "flood 1073741824"});
  xdotool(app.display(), {"key", "Return"});
  ASSERT_TRUE(app.wait_until("qvText(qvFlood).includes('cache hit')", 20s)) << app.screenshot("main-road-no-flood");

  constexpr int kKeys = 60;
  app.execute("qvTypist.querySelector('.xterm-helper-textarea').focus();");
  xdotool(app.display(), {"type", "--delay", "40", std::string(kKeys, 'q')});
  ASSERT_TRUE(app.wait_until("window.typing.shown.length === " + std::to_string(kKeys), 30s))
      << app.execute("return window.typing;").dump();
  const bool flooding = !app.execute("return qvText(qvFlood).includes('flood-done');").get<bool>();
  Json typing = app.execute("return window.typing;");
  std::vector<double> latencies;
  for (int i = 0; i < kKeys; ++i) latencies.push_back(typing["shown"][i].get<double>() - typing["down"][i].get<double>());
  std::sort(latencies.begin(), latencies.end());
  std::printf("typing_beside_flood_p50_ms: %.1f ms\ntyping_beside_flood_p99_ms: %.1f ms\ntyping_beside_flood_keys: %d count\n"
              "typing_beside_flood_still_flooding: %d bool\n",
              latencies[latencies.size() / 2], latencies[static_cast<std::size_t>(0.99 * (latencies.size() - 1))], kKeys,
              flooding ? 1 : 0);
  EXPECT_TRUE(flooding) << "the flood ended before the typing did";
  app.screenshot("main-road-typing-beside-flood");
}

TEST(MainRoad, AHiddenWorkspaceWithAnEmptyTabTakesNoClicksOrFocus) {
  SignedIn signed_in;
  if (!sign_in(signed_in)) GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
  App& app = *signed_in.app;
  create_workspace(app, signed_in.road.repo, 1);
  if (HasFatalFailure()) return;
  create_workspace(app, signed_in.road.repo, 1);
  if (HasFatalFailure()) return;
  app.press_keys("ctrl+shift+t");
  ASSERT_TRUE(app.wait_until("document.querySelectorAll('[data-visible=true] .ws-tab').length === 2"));
  app.execute("document.querySelector('.workspace-card').click();");
  ASSERT_TRUE(app.wait_until("document.querySelectorAll('.workspace-card')[0].classList.contains('active') || "
                             "!!document.querySelector('[data-visible=true] .terminal-pane')"));
  Json at = app.execute(R"JS(
    const r = document.querySelector('[data-visible=true] .terminal-pane .xterm-screen').getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
  )JS");
  std::string win = app.window_id();
  xdotool(app.display(), {"windowfocus", "--sync", win});
  xdotool(app.display(), {"mousemove", "--window", win, std::to_string(at[0].get<int>()), std::to_string(at[1].get<int>()), "click", "1"});
  ASSERT_TRUE(app.wait_until("document.activeElement?.closest('[data-visible=true] .terminal-pane') != null"))
      << app.execute("return document.activeElement?.outerHTML.slice(0, 200);").dump() << app.screenshot("hidden-workspace-took-focus");
  xdotool(app.display(), {"type", "--delay", "20", "through"});
  xdotool(app.display(), {"key", "Return"});
  ASSERT_TRUE(app.wait_until("qvText(document.querySelector('[data-visible=true] .terminal-pane')).includes('got:through')"));
  app.screenshot("hidden-workspace-click-through");
}

// Quits from the keyboard and waits until the program's window is gone.
void quit_from_the_keyboard(App& app) {
  app.press_keys("ctrl+shift+q");
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (xdotool(app.display(), {"search", "--name", "^Quorvane$"}).empty()) return;
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << "the program did not end after Ctrl+Shift+Q";
}

// The rows the grid's one terminal shows after the wheel scrolled it up: the new run clears the screen,
// so what the run before printed sits in the scrollback.
std::string rows_scrolled_up(App& app) {
  Json at = app.execute(R"JS(
    const r = document.querySelector('.terminal-pane .xterm-screen').getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
  )JS");
  xdotool(app.display(), {"mousemove", "--window", app.window_id(), std::to_string(at[0].get<int>()),
                          std::to_string(at[1].get<int>()), "click", "--repeat", "10", "4"});
  return app.execute("return qvText(qvPanes()[0]);");
}

TEST(MainRoad, QuittingSavesTheSessionAndTheNextStartShowsThePaneOutput) {
  SignedIn signed_in;
  if (!sign_in(signed_in)) GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
  create_workspace(*signed_in.app, signed_in.road.repo, 1);
  if (HasFatalFailure()) return;
  // Each run types a line and quits at once; the next run's restored pane shows it above its new run.
  // The second run restores under new ids, so its output comes back only when quitting saved them.
  for (const std::string line : {"first run", "second run"}) {
    App& app = *signed_in.app;
    app.execute("document.querySelector('.terminal-pane .xterm-helper-textarea').focus();");
    xdotool(app.display(), {"windowfocus", "--sync", app.window_id()});
    xdotool(app.display(), {"type", "--delay", "20", line});
    xdotool(app.display(), {"key", "Return"});
    ASSERT_TRUE(app.wait_until("qvText(qvPanes()[0]).includes('got:" + line + "')"));
    std::string pane = app.execute("return qvPanes()[0].dataset.paneId;");
    quit_from_the_keyboard(app);
    signed_in.app.reset();
    signed_in.app.emplace(signed_in.options);
    App& next = *signed_in.app;
    next.execute(kPageHelpers);
    ASSERT_TRUE(next.wait_until("qvPanes().length === 1 && qvText(qvPanes()[0]).includes('claude ready')", 30s))
        << next.screenshot("quit-restore-failed");
    // From the top of the scrollback down, a wheel step at a time, until both have been on screen.
    std::string shown = rows_scrolled_up(next);
    auto seen_both = [&] { return shown.find("got:" + line) != std::string::npos && shown.find("previous session restored") != std::string::npos; };
    for (int step = 0; step < 20 && !seen_both(); ++step) {
      xdotool(next.display(), {"click", "5"});
      shown += "\n" + next.execute("return qvText(qvPanes()[0]);").get<std::string>();
    }
    EXPECT_NE(shown.find("got:" + line), std::string::npos)
        << shown << "\nsaved output of " << pane << ": " << ok(next, "get_persisted_pane_buffer", {{"paneId", pane}}).size() << " bytes";
    EXPECT_NE(shown.find("previous session restored"), std::string::npos) << shown;
    next.execute("document.querySelector('.terminal-pane .xterm-helper-textarea').focus();");
    xdotool(next.display(), {"windowfocus", "--sync", next.window_id()});
    xdotool(next.display(), {"key", "shift+Next", "shift+Next", "shift+Next"});
  }
  signed_in.app->screenshot("quit-restored-pane");
}

TEST(MainRoad, CaptureAPromptWithAClipboardImageAndLaunchItIntoAPane) {
  SignedIn signed_in;
  if (!sign_in(signed_in)) GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
  App& app = *signed_in.app;
  create_workspace(app, signed_in.road.repo, 1);
  if (HasFatalFailure()) return;
  // Another program puts a screenshot on the clipboard.
  fs::path peer_out = signed_in.road.dir.path() / "peer.out";
  Process peer({desktop_peer().string(), "clipboard-image", "12", "9"}, {{"DISPLAY", app.display().name()}}, peer_out);
  for (int i = 0; i < 400 && read_file(peer_out).find("ready") == std::string::npos; ++i) peer.wait_for(25ms);
  // Shift+Command+P on the Mac is Ctrl+Shift+Alt+P here.
  app.press_keys("ctrl+shift+alt+p");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.capture-text')"));
  app.execute(R"JS(
    const area = document.querySelector(".capture-text");
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, "fix the login page");
    area.dispatchEvent(new Event("input", { bubbles: true }));
  )JS");
  app.execute("qvPress('Add screenshot from clipboard');");
  ASSERT_TRUE(app.wait_until("document.querySelectorAll('.capture-thumb').length === 1"));
  app.screenshot("main-road-capture");
  app.execute("qvPress('Save to queue');");
  ASSERT_TRUE(app.wait_until("!document.querySelector('.capture-text') && document.body.innerText.includes('1 image')"));
  app.screenshot("main-road-queued");
  app.execute("qvPress('Launch');");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.context-menu .context-menu-item')"));
  app.execute("document.querySelector('.context-menu .context-menu-item').click();");
  // The pane receives the image's staged path and the text as bracketed pastes, with no Enter.
  ASSERT_TRUE(app.wait_until("qvText(qvPanes()[0]).includes('.quorvane/images/img-1.png') && qvText(qvPanes()[0]).includes('fix the login page')"))
      << app.execute("return qvText(qvPanes()[0]);").dump();
  EXPECT_EQ(app.execute("return qvText(qvPanes()[0]).includes('got:');"), false);
  EXPECT_TRUE(app.wait_until("document.querySelector('.queue-divider')?.textContent === 'History'"));
  app.screenshot("main-road-launched");
}

bool any_command_line_holds(const std::string& text) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    if (read_file(entry.path() / "cmdline").find(text) != std::string::npos) return true;
  }
  return false;
}

std::string button_is(const std::string& text) {
  return "[...document.querySelectorAll('button')].some((b) => b.textContent.trim() === " + Json(text).dump() + ")";
}

TEST(MainRoad, TheGraphIsSwitchedOnAndItsPanesAndSettingsKeepATeamPasswordOutOfThePage) {
  if (!fs::exists("/usr/lib/postgresql/15/bin/initdb")) GTEST_SKIP() << "no PostgreSQL 15 programs here";
  SignedIn signed_in;
  // The engine's server user must reach the data folder when the tests run as root (mkdtemp makes 0700).
  fs::permissions(signed_in.road.dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(signed_in.road.data, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string port = std::to_string(free_port());
  if (!sign_in(signed_in, {{"QUORVANE_GRAPH_PORT", port}})) {
    GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
  }
  Road& road = signed_in.road;
  App& app = *signed_in.app;
  struct StopEngine {
    App& app;
    ~StopEngine() { (void)app.invoke("graph_down"); }
  } stop_engine{app};

  // The setup dialog switches the graph on and starts the engine.
  app.execute("window.dispatchEvent(new Event('quorvane:open-graph-setup'));");
  ASSERT_TRUE(app.wait_until("document.body.innerText.includes('QUORVANE GRAPH · WHY')"));
  app.execute("qvPress('Enable Graph');");
  ASSERT_TRUE(app.wait_until(button_is("Start the engine")));
  EXPECT_EQ(app.execute("return localStorage.getItem('quorvane:graph-enabled');"), "1");
  app.execute("qvPress('Start the engine');");
  ASSERT_TRUE(app.wait_until(button_is("✓ Engine running"), 120s)) << app.execute("return document.body.innerText;");
  EXPECT_TRUE(app.wait_until("document.body.innerText.includes('accepting connections on :" + port + "')"));
  app.screenshot("graph-setup-engine-running");
  app.execute("qvPress('Next');");
  ASSERT_TRUE(app.wait_until("document.body.innerText.includes('QUORVANE GRAPH · CONNECT')"));
  app.screenshot("graph-setup-connect");
  app.execute("qvPress('Later');");

  // The switch installed the grounding hooks; a new Claude Code pane gets the graph server and the instructions.
  for (int i = 0; i < 100 && read_file(road.home / ".claude/settings.json").find("quorvane-graph-grounding") == std::string::npos; i++) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(read_file(road.home / ".claude/settings.json").find("quorvane-graph-grounding"), std::string::npos);
  // A Claude Code stand-in that speaks MCP to the server of its --mcp-config and runs its prompt hooks.
  fs::remove(road.bin / "claude");
  fs::create_symlink(fs::weakly_canonical(fs::path(__FILE__).parent_path() / ".." / ".." / "tests" / "fixtures" / "agents" /
                                          "graph-claude.mjs"),
                     road.bin / "claude");
  create_workspace(app, road.repo, 1);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(app.wait_until("qvPanes().every((c) => qvText(c).includes('--append-system-prompt --mcp-config)'))"))
      << app.execute("return qvPanes().map(qvText);").dump();
  EXPECT_TRUE(app.wait_until("qvPanes().every((c) => qvText(c).includes('tool: Decision recorded.') && "
                             "qvText(c).includes('hook: Quorvane Graph') && qvText(c).includes('[Decision] Stand-in ledger choice'))"))
      << app.execute("return qvPanes().map(qvText);").dump();
  Json nodes = app.invoke("graph_list_nodes", {{"workspaceId", nullptr}, {"kind", "Decision"}, {"query", "ledger"},
                                               {"limit", 10}, {"kgUrl", nullptr}});
  EXPECT_NE(nodes.dump().find("Stand-in ledger choice"), std::string::npos) << nodes.dump();
  app.screenshot("graph-claude-pane");

  // A Codex pane gets the server and its URL as configuration overrides, and the hook-trust flag.
  app.execute("document.querySelector('.new-workspace-row').click();");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('input[aria-label=Directory]')"));
  ASSERT_TRUE(app.wait_until("(qvSet('Directory', " + Json(road.repo.string()).dump() +
                             "), document.querySelector('input[aria-label=Name]').placeholder === 'repo')"));
  app.execute("document.querySelector('[aria-label=\"Codex\"]').click(); document.querySelector('[aria-label=\"1 agent\"]').click();");
  app.execute("qvPress('Create workspace');");
  const std::string codex_args = "codex ready (--yolo -c mcp_servers.quorvane-graph.command=\"" +
                                 (desktop_binary().parent_path() / "quorvane-mcp").string() +
                                 "\" -c mcp_servers.quorvane-graph.env.QUORVANE_KG_URL=\"postgres://quorvane@127.0.0.1:" + port +
                                 "/quorvane_kg?passfile=";
  EXPECT_TRUE(app.wait_until("qvPanes().length === 1 && qvText(qvPanes()[0]).includes(" + Json(codex_args).dump() +
                             ") && qvText(qvPanes()[0]).includes('\" --dangerously-bypass-hook-trust)')"))
      << app.execute("return qvPanes().map(qvText);").dump();
  app.screenshot("graph-codex-pane");

  // A team URL with a password: the page and every command line hold it without the password.
  const std::string secret = "TopSecret" + port;
  app.execute("document.querySelector('[aria-label=Settings]').click();");
  ASSERT_TRUE(app.wait_until("[...document.querySelectorAll('.qrv-settings-tab')].some((t) => t.textContent === 'Graph')"));
  app.execute("[...document.querySelectorAll('.qrv-settings-tab')].find((t) => t.textContent === 'Graph').click();");
  ASSERT_TRUE(app.wait_until(button_is("Team graph")));
  app.execute("qvPress('Team graph');");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('input[aria-label=\"Team graph URL\"]')"));
  const std::string team = "postgres://kg:" + secret + "@127.0.0.1:" + port + "/quorvane_kg";
  ASSERT_TRUE(app.wait_until("(qvSet('Team graph URL', " + Json(team).dump() +
                             "), document.querySelector('input[aria-label=\"Team graph URL\"]').value === " + Json(team).dump() + ")"));
  app.execute("qvPress('Save');");
  ASSERT_TRUE(app.wait_until("(localStorage.getItem('quorvane:graph-url') || '').includes('passfile=')"))
      << app.execute("return document.body.innerText;");
  EXPECT_EQ(app.execute("return JSON.stringify(localStorage).includes(arguments[0]);", Json::array({secret})), false);
  EXPECT_FALSE(any_command_line_holds(secret));
  // The grounding hooks follow the saved URL, without its password.
  const std::string team_passfile = (road.home / ".quorvane/graph/team-passfile").string();
  for (int i = 0; i < 100 && read_file(road.home / ".claude/settings.json").find(team_passfile) == std::string::npos; i++) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(read_file(road.home / ".claude/settings.json").find("127.0.0.1:" + port + "/quorvane_kg?passfile=" + team_passfile),
            std::string::npos);
  EXPECT_EQ(read_file(road.home / ".claude/settings.json").find(secret), std::string::npos);
  EXPECT_NE(read_file(road.home / ".quorvane/graph/team-passfile").find(secret), std::string::npos);
  EXPECT_EQ(fs::status(road.home / ".quorvane/graph/team-passfile").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  app.screenshot("graph-settings-team");

  // Back to the local engine, then stop it.
  app.execute("qvPress('Local engine');");
  EXPECT_TRUE(app.wait_until("localStorage.getItem('quorvane:graph-url') === null"));
  ASSERT_TRUE(app.wait_until("document.body.innerText.includes('running · :" + port + "')"));
  app.execute("qvPress('Stop engine');");
  EXPECT_TRUE(app.wait_until("!document.body.innerText.includes('running · :" + port + "') && document.body.innerText.includes('stopped')", 60s))
      << app.execute("return document.body.innerText;");
  app.screenshot("graph-settings-stopped");
}

}  // namespace
}  // namespace e2e
