// The real program in a real window: page, invoke, events, menu accelerators, permissions, navigation.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;


// The steps share one page, and its counter settingsOpened carries on through the shortcut, the
// F10 menu and the late listener. The expected values therefore run 1, 2, 3, 4, and a lost or
// doubled event fails the step that waits for the next number.
TEST(ShellWindow, OpensThePageAnswersCommandsAndDeliversMenuEvents) {
  App app;
  std::string geometry = xdotool(app.display(), {"getwindowgeometry", app.window_id()});
  EXPECT_NE(geometry.find("Geometry: 1280x800"), std::string::npos) << geometry;
  EXPECT_EQ(app.execute("return document.title;"), "Quorvane Code");
  EXPECT_EQ(app.execute("return location.href;"), "app://localhost/index.html");
  EXPECT_EQ(app.execute("return window.__QUORVANE_IPC__.windowLabel;"), "main");

  // The expected folder is the test's own working directory, so this holds only while the program
  // runs in the same folder as the test.
  EXPECT_EQ(app.invoke("cwd"), Json({{"ok", std::filesystem::current_path().string()}}));
  EXPECT_EQ(app.invoke("debug_log", {{"msg", "hello from the page"}}), Json({{"ok", nullptr}}));
  // The log is read once without polling, so the line has to be in the file by the time debug_log
  // answers. The search starts at the level and leaves whatever precedes it on the line unchecked.
  EXPECT_NE(read_file(app.data_dir() / "desktop.log").find(" INFO quorvane_desktop_lib::commands: FE hello from the page"),
            std::string::npos);

  // Only a null payload is counted, so an event carrying anything else would leave the counter
  // behind and time out the waits below.
  app.execute(R"JS(
    window.settingsOpened = 0;
    window.__QUORVANE_IPC__.listen("menu://settings", (payload) => {
      if (payload === null) window.settingsOpened += 1;
    });
  )JS");
  app.press_keys("ctrl+comma");
  ASSERT_TRUE(app.wait_until("window.settingsOpened === 1"));
  app.press_keys("ctrl+comma");
  ASSERT_TRUE(app.wait_until("window.settingsOpened === 2"));

  // The same item chosen from the menu, which F10 opens over the page.
  app.press_keys("F10");
  // These keys spell out the path to the item through the menu, so a change to the menu's layout
  // has to be matched here.
  for (std::string key : {"Down", "Right", "Down", "Return"}) xdotool(app.display(), {"key", key});
  ASSERT_TRUE(app.wait_until("window.settingsOpened === 3"));

  // An unlistened handler hears nothing more; the others still do.
  app.execute_async(R"JS(
    const done = arguments[0];
    window.lateHeard = 0;
    window.__QUORVANE_IPC__.listen("menu://settings", () => { window.lateHeard += 1; })
      .then((unlisten) => { window.unlistenLate = unlisten; done(null); });
  )JS");
  // This can run at once because the script above calls done only after storing the unlisten
  // function.
  app.execute("window.unlistenLate();");
  app.press_keys("ctrl+comma");
  ASSERT_TRUE(app.wait_until("window.settingsOpened === 4"));
  // The other listener has already counted this key press, so zero here means the handler was
  // removed, not that the event is still on its way.
  EXPECT_EQ(app.execute("return window.lateHeard;"), 0);

  auto shot = app.screenshot("main-window");
  // file_size throws for a missing file, so this also fails when no screenshot was written.
  EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A stand-in for the desktop's opener that records what it was asked to open.
struct RecordingOpener {
  // Holds both the script and the file it writes, so it has to last as long as any program started
  // with environment().
  TempDir folder;
  RecordingOpener() {
    std::filesystem::create_directories(folder.path() / "bin");
    auto script = folder.path() / "bin" / "xdg-open";
    // Each call appends its first argument as a line of its own, which is the form wait_for
    // searches for. The temporary stream closes at the end of the statement, so the script is
    // complete before it is made executable.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << (folder.path() / "opened").string() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  Environment environment() const {
    // The script's folder comes first so that it is found ahead of a real xdg-open, and the rest
    // of PATH stays for the program's other tools. PATH must be set, since a null from getenv
    // cannot be appended to a string.
    return {{"PATH", (folder.path() / "bin").string() + ":" + std::getenv("PATH")}};
  }
  std::string opened() const { return read_file(folder.path() / "opened"); }
  // Reads the file again up to 200 times, 50 ms apart, so it gives up after about 10 seconds. The
  // newline is part of the match, so an address that merely begins with the wanted text does not
  // count.
  bool wait_for(const std::string& line) const {
    for (int i = 0; i < 200; ++i) {
      if (opened().find(line + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

TEST(ShellInvoke, RejectsUnknownMalformedAndOversizedCallsAndKeepsServing) {
  App app;
  // The cases run in order in one program and compare the whole reply, either ok or err. The
  // updater steps expect their refusals because no case before them has checked for an update. The
  // CWD case shows that command names are case-sensitive.
  struct Case {
    std::string cmd;
    Json args;
    Json expected;
  } cases[] = {
      {"no_such_command", Json::object(), {{"err", "Command no_such_command not found"}}},
      {"CWD", Json::object(), {{"err", "Command CWD not found"}}},
      {"debug_log", Json::object(),
       {{"err", "invalid args `msg` for command `debug_log`: command debug_log missing required key msg"}}},
      {"debug_log", {{"msg", 5}},
       {{"err", "invalid args `msg` for command `debug_log`: invalid type: integer `5`, expected a string"}}},
      {"plugin:fs|read_file", Json::object(), {{"err", "fs|read_file not allowed for the window main"}}},
      {"plugin:app|version", Json::object(), {{"ok", "0.7.11"}}},
      {"plugin:app|name", Json::object(), {{"ok", "Quorvane"}}},
      {"plugin:window|theme", Json::object(), {{"ok", "light"}}},
      {"plugin:path|home_dir", Json::object(), {{"ok", std::getenv("HOME")}}},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}},
       {{"err", "url not allowed by the opener's scope: file:///etc/passwd"}}},
      // The updater refuses out-of-order steps before it touches the network.
      {"plugin:updater|download", Json::object(), {{"err", "no update has been offered: check for one first"}}},
      {"plugin:updater|install", Json::object(), {{"err", "no update has been downloaded"}}},
      {"plugin:window|set_focus", {{"label", "pane-none"}}, {{"err", "no window labelled pane-none"}}},
      {"plugin:window|create", {{"label", "main"}, {"url", "index.html"}},
       {{"err", "a new window's label must be \"pane-\" and a pane id: main"}}},
      {"plugin:window|create", {{"label", "pane-x"}, {"url", "https://example.com/"}},
       {{"err", "a window may only show the program's pages"}}},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the command name
  // tells which one failed.
  for (const Case& each : cases) EXPECT_EQ(app.invoke(each.cmd, each.args), each.expected) << each.cmd;

  // Messages that did not come from the page library.
  Json raw = app.execute_async(R"JS(
    const done = arguments[0];
    const post = (value) => window.webkit.messageHandlers.quorvane.postMessage(value).then(String, String);
    Promise.all([post(42), post("{"), post(JSON.stringify(["cwd"])), post(JSON.stringify({ args: {} }))]).then(done);
  )JS");
  // The messages are a number, broken JSON, a JSON array and an object without a command, in that
  // order. Promise.all keeps the order of its inputs, and turning both outcomes into text keeps
  // one rejection from hiding the other answers.
  EXPECT_EQ(raw, Json::array({R"({"err":"malformed invoke message: not text"})",
                              R"({"err":"malformed invoke message: not JSON"})",
                              R"({"err":"malformed invoke message: not an object"})",
                              R"({"err":"malformed invoke message: no command name"})"}));

  // The text is 64 << 20 = 67108864 characters, above the limit of 50331648 bytes. The rejection
  // handler is done itself, so the reason arrives as the result, while an accepted call would
  // yield a text without the limit in it.
  Json huge = app.execute_async(R"JS(
    const done = arguments[0];
    window.__QUORVANE_IPC__.invoke("debug_log", { msg: "x".repeat(64 << 20) }).then(() => done("accepted"), done);
  )JS");
  EXPECT_NE(huge.get<std::string>().find("exceeds the limit of 50331648 bytes"), std::string::npos) << huge;
  // A normal call after all the refusals shows that the page can still reach the program.
  EXPECT_EQ(app.invoke("cwd"), Json({{"ok", std::filesystem::current_path().string()}}));
}

TEST(ShellWindows, PaneWindowsGetTheSmallerPermissionSetAndCanCloseThemselves) {
  App app;
  // Taken while there is only one window, because this handle is later used to tell the two
  // windows apart.
  std::string main_handle = app.current_handle();
  ASSERT_EQ(app.invoke("plugin:window|create",
                   {{"label", "pane-e2e1"}, {"url", "index.html?pane=e2e1"}, {"title", "Pane"}, {"width", 700},
                    {"height", 500}}),
            Json({{"ok", nullptr}}));
  // The label is already taken. The later check for exactly two windows also shows that this
  // refused call opened none.
  EXPECT_EQ(app.invoke("plugin:window|create", {{"label", "pane-e2e1"}, {"url", "index.html"}}),
            Json({{"err", "a window labelled pane-e2e1 already exists"}}));
  std::vector<std::string> handles;
  // The condition reads the handles afresh on each pass, so the vector holds the latest answer
  // when the loop ends, whether by success or after 30 seconds.
  for (auto until = std::chrono::steady_clock::now() + 30s;
       (handles = app.window_handles()).size() < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(handles.size(), 2u);
  std::string pane_handle = handles[0] == main_handle ? handles[1] : handles[0];
  app.switch_to(pane_handle);
  // The new page may still be loading, so its library is tested for before anything uses it.
  ASSERT_TRUE(app.wait_until("window.__QUORVANE_IPC__ && document.readyState === 'complete'"));
  EXPECT_EQ(app.execute("return window.__QUORVANE_IPC__.windowLabel;"), "pane-e2e1");
  EXPECT_EQ(app.execute("return location.search;"), "?pane=e2e1");

  // The driver is on the pane window now, so these calls are judged by that window's permissions.
  // The set_title case also has a lasting effect: the window search below finds the pane by the
  // title it sets. Closing is refused here because of the label main, not because of the command.
  struct Case {
    std::string cmd;
    Json args;
    Json expected;
  } refused_or_allowed[] = {
      {"plugin:app|version", Json::object(), {{"ok", "0.7.11"}}},
      {"plugin:clipboard|write_text", {{"text", "from the pane"}}, {{"ok", nullptr}}},
      {"plugin:window|set_title", {{"title", "Pane e2e1"}}, {{"ok", nullptr}}},
      {"cwd", Json::object(), {{"ok", std::filesystem::current_path().string()}}},
      {"plugin:dialog|open", {{"directory", true}}, {{"err", "dialog|open not allowed for the window pane-e2e1"}}},
      {"plugin:updater|check", Json::object(), {{"err", "updater|check not allowed for the window pane-e2e1"}}},
      {"plugin:updater|download_and_install", Json::object(),
       {{"err", "updater|download_and_install not allowed for the window pane-e2e1"}}},
      {"plugin:process|restart", Json::object(), {{"err", "process|restart not allowed for the window pane-e2e1"}}},
      {"plugin:window|create", {{"label", "pane-2"}, {"url", "index.html"}},
       {{"err", "window|create not allowed for the window pane-e2e1"}}},
      {"plugin:window|close", {{"label", "main"}}, {{"err", "a pane window may close only itself"}}},
  };
  for (const Case& each : refused_or_allowed) EXPECT_EQ(app.invoke(each.cmd, each.args), each.expected) << each.cmd;

  // The menu's accelerators work in every window, and events reach every window.
  std::string pane_window = xdotool(app.display(), {"search", "--onlyvisible", "--name", "^Pane e2e1$"});
  // xdotool prints one window id per line, and only the first is wanted.
  pane_window = pane_window.substr(0, pane_window.find('\n'));
  ASSERT_FALSE(pane_window.empty());
  // The counter lives in the pane's own page, so reaching 1 shows that the event arrived in this
  // window and not just in the main one.
  app.execute(R"JS(
    window.settingsOpened = 0;
    window.__QUORVANE_IPC__.listen("menu://settings", () => { window.settingsOpened += 1; });
  )JS");
  // The key press below names no window and goes to whichever has the focus, so the focus has to
  // settle first.
  xdotool(app.display(), {"windowfocus", "--sync", pane_window});
  xdotool(app.display(), {"key", "--clearmodifiers", "ctrl+comma"});
  EXPECT_TRUE(app.wait_until("window.settingsOpened === 1"));
  // The page goes with its window, so nothing waits for this answer.
  app.execute("setTimeout(() => window.__QUORVANE_IPC__.invoke('plugin:window|close'), 50);");
  // The pane is about to disappear, and the calls that follow need a window that still exists.
  app.switch_to(main_handle);
  for (auto until = std::chrono::steady_clock::now() + 30s; app.window_handles().size() > 1 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(app.window_handles().size(), 1u);
  EXPECT_EQ(app.invoke("cwd"), Json({{"ok", std::filesystem::current_path().string()}}));
}

TEST(ShellNavigation, ForeignAddressesGoToTheSystemOpenerAndNeverLoad) {
  // Declared before the App so that it is destroyed after it, and the script stays in place while
  // the program may still call it.
  RecordingOpener opener;
  App app(AppOptions{opener.environment()});

  // A link meant for a new window is handed over by the page library.
  app.execute(R"JS(
    const link = document.createElement("a");
    link.href = "https://example.com/new-window";
    link.target = "_blank";
    link.textContent = "docs";
    document.body.appendChild(link);
    link.click();
  )JS");
  EXPECT_TRUE(opener.wait_for("https://example.com/new-window")) << opener.opened();

  // A plain navigation away from our pages is refused and handed over too.
  app.execute("location.href = 'https://example.com/navigated';");
  EXPECT_TRUE(opener.wait_for("https://example.com/navigated")) << opener.opened();
  // Checked after the opener has recorded the address, when the navigation has already been
  // decided.
  EXPECT_EQ(app.execute("return location.href;"), "app://localhost/index.html");

  EXPECT_EQ(app.invoke("plugin:opener|open_url", {{"url", "mailto:ada@example.com"}}), Json({{"ok", nullptr}}));
  EXPECT_TRUE(opener.wait_for("mailto:ada@example.com"));
  EXPECT_EQ(app.invoke("plugin:opener|open_path", {{"path", "/tmp"}}), Json({{"ok", nullptr}}));
  EXPECT_TRUE(opener.wait_for("/tmp"));
  // A relative path that looks like an option is refused before it can reach the opener as an
  // argument.
  EXPECT_EQ(app.invoke("plugin:opener|open_path", {{"path", "--help"}}), Json({{"err", "path must be absolute: --help"}}));
  EXPECT_EQ(opener.opened().find("--help"), std::string::npos);
}

// A loopback HTTP server counting the requests that reach it; stopped when it goes out of scope.
struct CountingServer {
  httplib::Server server;
  // Atomic because the handler counts on the server's threads while the test reads from its own.
  std::atomic<int> hits{0};
  int port = 0;
  std::thread serving;
  // The port is bound here and only the listening moves to the thread, so port is final when the
  // constructor returns. The handler and the thread both hold this, so the object must stay where
  // it was built.
  CountingServer() {
    server.Get("/.*", [this](const httplib::Request&, httplib::Response& response) {
      ++hits;
      // Without this header the browser would fail a cross-origin fetch that did reach the server,
      // and that would look the same to the page as a blocked one.
      response.set_header("Access-Control-Allow-Origin", "*");
      response.set_content("reached", "text/plain");
    });
    port = server.bind_to_any_port("127.0.0.1");
    serving = std::thread([this] { server.listen_after_bind(); });
  }
  // stop makes the listening call return, so the join can finish. Destroying a thread that was not
  // joined would terminate the test program.
  ~CountingServer() {
    server.stop();
    serving.join();
  }
};

TEST(ShellPolicy, RequestsToHostsOutsideConnectSrcAreBlocked) {
  CountingServer server;
  App app;
  // A failed fetch alone does not say why it failed, so the page also collects policy violations.
  // The 100 ms pause gives that event time to arrive before the result is handed back.
  Json outcome = app.execute_async(R"JS(
    const [url, done] = arguments;
    const violations = [];
    document.addEventListener("securitypolicyviolation", (event) => violations.push(event.violatedDirective));
    fetch(url).then(
      (response) => response.text().then((text) => done({ fetched: text, violations })),
      () => setTimeout(() => done({ blocked: true, violations }), 100));
  )JS",
                                   // By name, not by the address that test builds let through to their stand-ins.
                                   Json::array({"http://localhost:" + std::to_string(server.port) + "/probe"}));
  // The default covers the other outcome, where the text was fetched and the result has no blocked
  // key.
  EXPECT_EQ(outcome.value("blocked", false), true) << outcome;
  EXPECT_EQ(outcome["violations"], Json::array({"connect-src"})) << outcome;
  // The server's own count confirms that the request never left the page, whatever the page
  // reported.
  EXPECT_EQ(server.hits.load(), 0);
}

TEST(ShellKeys, EditItemsCopyAndPasteInThePage) {
  App app;
  app.execute(R"JS(
    const field = document.createElement("textarea");
    field.id = "editor";
    field.value = "agent";
    document.body.appendChild(field);
    field.focus();
  )JS");
  app.press_keys("ctrl+shift+a");
  app.press_keys("ctrl+shift+c");
  // Moves the caret to the end and drops the selection. With the text still selected, pasting
  // would replace agent with agent, which could not be told from a paste that did nothing.
  app.execute(R"JS(
    const field = document.getElementById("editor");
    field.setSelectionRange(field.value.length, field.value.length);
  )JS");
  app.press_keys("ctrl+shift+v");
  EXPECT_TRUE(app.wait_until("document.getElementById('editor').value === 'agentagent'"))
      << app.execute("return document.getElementById('editor').value;");
}

TEST(ShellKeys, ControlLettersReachThePageAndControlShiftQQuits) {
  App app;
  // Records letters pressed with Control but not the Control key itself, and marks Shift so that a
  // shifted shortcut would show up as a different entry. The menu listener is there to show that
  // none of these keys opens the settings.
  app.execute(R"JS(
    const field = document.createElement("textarea");
    field.id = "probe";
    document.body.appendChild(field);
    window.keys = [];
    window.settingsOpened = 0;
    field.addEventListener("keydown", (event) => {
      if (event.ctrlKey && event.key !== "Control") window.keys.push((event.shiftKey ? "shift+" : "") + event.key.toLowerCase());
    });
    window.__QUORVANE_IPC__.listen("menu://settings", () => { window.settingsOpened += 1; });
    field.focus();
  )JS");
  app.press_keys("ctrl+c");
  app.press_keys("ctrl+v");
  app.press_keys("ctrl+a");
  ASSERT_TRUE(app.wait_until("window.keys.length === 3")) << app.execute("return window.keys;");
  EXPECT_EQ(app.execute("return window.keys;"), Json::array({"c", "v", "a"}));
  EXPECT_EQ(app.execute("return window.settingsOpened;"), 0);

  // The process id has to be read while the window still exists, as it is looked up through the
  // window.
  std::string pid_line = xdotool(app.display(), {"getwindowpid", app.window_id()});
  int pid = std::stoi(pid_line);
  app.press_keys("ctrl+shift+q");
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // An ended process has either lost its stat file or stays a zombie until its parent collects
    // it. The state letter follows the program name's closing parenthesis, hence the search for Z
    // right after it.
    ended = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!ended) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

TEST(ShellWindows, DestroyingAPopoutOfALivePaneGivesThePaneBackOnce) {
  // A stand-in agent that waits quietly on its terminal.
  TempDir tools;
  auto agent = tools.path() / "claude";
  std::ofstream(agent) << "#!/bin/sh\nexec cat\n";
  std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
  // The agent's folder leads PATH, so the claude command started below resolves to the script
  // above.
  App app(AppOptions{{{"PATH", tools.path().string() + ":" + std::getenv("PATH")}, {"SHELL", "/bin/sh"}}});
  Json spawned = app.invoke("spawn_pane",
                        {{"workspaceId", "observe:e2e"}, {"cmd", "claude"}, {"args", Json::array()}, {"rows", 24},
                         {"cols", 80}, {"paneId", "live1"}});
  ASSERT_TRUE(spawned.contains("ok")) << spawned;
  // Listening starts before the windows exist, so an event sent too early or for the wrong pane
  // would be recorded as well.
  app.execute(R"JS(
    window.returned = [];
    window.__QUORVANE_IPC__.listen("pane-popout-closed", (payload) => window.returned.push(payload));
  )JS");
  // substr(5) drops the prefix, so pane-gone1 opens the page for pane gone1. Only live1 was
  // spawned above.
  for (std::string label : {"pane-gone1", "pane-live1"}) {
    ASSERT_EQ(app.invoke("plugin:window|create", {{"label", label}, {"url", "index.html?pane=" + label.substr(5)}}),
              Json({{"ok", nullptr}}));
  }
  // The window of a pane that does not exist closes first; only the live pane's comes back.
  EXPECT_EQ(app.invoke("plugin:window|close", {{"label", "pane-gone1"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(app.invoke("plugin:window|close", {{"label", "pane-live1"}}), Json({{"ok", nullptr}}));
  ASSERT_TRUE(app.wait_until("window.returned.length > 0"));
  // Comparing the whole list, not just looking for live1, makes an event for gone1 or a second one
  // already received for live1 fail.
  EXPECT_EQ(app.execute("return window.returned;"),
            Json::array({{{"action", "return"}, {"paneId", "live1"}, {"workspaceId", "observe:e2e"}}}));
  EXPECT_TRUE(app.invoke("close_pane", {{"paneId", "live1"}}).contains("ok"));
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int occurrences(const std::string& text, const std::string& part) {
  int found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST(ShellProcess, RestartStartsTheProgramAfresh) {
  App app;
  auto log = app.data_dir() / "desktop.log";
  // The later count of 2 means one restart only if the log starts with exactly one finished setup.
  ASSERT_EQ(occurrences(read_file(log), "setup complete"), 1);
  // The delay lets this script return its answer before the program that runs it goes away.
  app.execute("setTimeout(() => window.__QUORVANE_IPC__.invoke('plugin:process|restart'), 10);");
  bool restarted = false;
  // Waits up to 400 times 25 ms, about 10 seconds, for the new process to add its line to the same
  // log.
  for (int i = 0; i < 400 && !restarted; ++i) {
    restarted = occurrences(read_file(log), "setup complete") == 2;
    if (!restarted) std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(restarted) << read_file(log);
  // Two starts in all, the first and the restart, so a further start logged by now would fail
  // here.
  EXPECT_EQ(occurrences(read_file(log), "starting Quorvane"), 2);
}

}  // namespace
}  // namespace e2e
