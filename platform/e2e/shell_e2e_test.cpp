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

// Invokes `cmd` from the page; the result is {"ok": value} or {"err": text}.
constexpr char kInvoke[] = R"JS(
  const [cmd, args, done] = arguments;
  window.__QUORVANE_IPC__.invoke(cmd, args).then((ok) => done({ ok }), (err) => done({ err }));
)JS";

Json invoke(App& app, const std::string& cmd, const Json& args = Json::object()) {
  return app.execute_async(kInvoke, Json::array({cmd, args}));
}

TEST(ShellWindow, OpensThePageAnswersCommandsAndDeliversMenuEvents) {
  App app;
  std::string geometry = xdotool(app.display(), {"getwindowgeometry", app.window_id()});
  EXPECT_NE(geometry.find("Geometry: 1280x800"), std::string::npos) << geometry;
  EXPECT_EQ(app.execute("return document.title;"), "Quorvane Code");
  EXPECT_EQ(app.execute("return location.href;"), "app://localhost/index.html");
  EXPECT_EQ(app.execute("return window.__QUORVANE_IPC__.windowLabel;"), "main");

  EXPECT_EQ(invoke(app, "cwd"), Json({{"ok", std::filesystem::current_path().string()}}));
  EXPECT_EQ(invoke(app, "debug_log", {{"msg", "hello from the page"}}), Json({{"ok", nullptr}}));
  EXPECT_NE(read_file(app.data_dir() / "desktop.log").find(" INFO quorvane_desktop_lib::commands: FE hello from the page"),
            std::string::npos);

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

  auto shot = app.screenshot("main-window");
  EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A stand-in for the desktop's opener that records what it was asked to open.
struct RecordingOpener {
  TempDir folder;
  RecordingOpener() {
    std::filesystem::create_directories(folder.path() / "bin");
    auto script = folder.path() / "bin" / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << (folder.path() / "opened").string() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  Environment environment() const {
    return {{"PATH", (folder.path() / "bin").string() + ":" + std::getenv("PATH")}};
  }
  std::string opened() const { return read_file(folder.path() / "opened"); }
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
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}},
       {{"err", "url not allowed by the opener's scope: file:///etc/passwd"}}},
      {"plugin:window|create", {{"label", "main"}, {"url", "index.html"}},
       {{"err", "a new window's label must be \"pane-\" and a pane id: main"}}},
      {"plugin:window|create", {{"label", "pane-x"}, {"url", "https://example.com/"}},
       {{"err", "a window may only show the program's pages"}}},
  };
  for (const Case& each : cases) EXPECT_EQ(invoke(app, each.cmd, each.args), each.expected) << each.cmd;

  // Messages that did not come from the page library.
  Json raw = app.execute_async(R"JS(
    const done = arguments[0];
    const post = (value) => window.webkit.messageHandlers.quorvane.postMessage(value).then(String, String);
    Promise.all([post(42), post("{"), post(JSON.stringify(["cwd"])), post(JSON.stringify({ args: {} }))]).then(done);
  )JS");
  EXPECT_EQ(raw, Json::array({R"({"err":"malformed invoke message: not text"})",
                              R"({"err":"malformed invoke message: not JSON"})",
                              R"({"err":"malformed invoke message: not an object"})",
                              R"({"err":"malformed invoke message: no command name"})"}));

  Json huge = app.execute_async(R"JS(
    const done = arguments[0];
    window.__QUORVANE_IPC__.invoke("debug_log", { msg: "x".repeat(64 << 20) }).then(() => done("accepted"), done);
  )JS");
  EXPECT_NE(huge.get<std::string>().find("exceeds the limit of 33554432 bytes"), std::string::npos) << huge;
  EXPECT_EQ(invoke(app, "cwd"), Json({{"ok", std::filesystem::current_path().string()}}));
}

TEST(ShellWindows, PaneWindowsGetTheSmallerPermissionSetAndCanCloseThemselves) {
  App app;
  std::string main_handle = app.current_handle();
  ASSERT_EQ(invoke(app, "plugin:window|create",
                   {{"label", "pane-e2e1"}, {"url", "index.html?pane=e2e1"}, {"title", "Pane"}, {"width", 700},
                    {"height", 500}}),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(invoke(app, "plugin:window|create", {{"label", "pane-e2e1"}, {"url", "index.html"}}),
            Json({{"err", "a window labelled pane-e2e1 already exists"}}));
  std::vector<std::string> handles;
  for (int i = 0; i < 100 && (handles = app.window_handles()).size() < 2; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(handles.size(), 2u);
  std::string pane_handle = handles[0] == main_handle ? handles[1] : handles[0];
  app.switch_to(pane_handle);
  ASSERT_TRUE(app.wait_until("window.__QUORVANE_IPC__ && document.readyState === 'complete'"));
  EXPECT_EQ(app.execute("return window.__QUORVANE_IPC__.windowLabel;"), "pane-e2e1");
  EXPECT_EQ(app.execute("return location.search;"), "?pane=e2e1");

  struct Case {
    std::string cmd;
    Json args;
    Json expected;
  } refused_or_allowed[] = {
      {"plugin:app|version", Json::object(), {{"ok", "0.7.11"}}},
      {"plugin:clipboard|write_text", {{"text", "from the pane"}}, {{"ok", nullptr}}},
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
  for (const Case& each : refused_or_allowed) EXPECT_EQ(invoke(app, each.cmd, each.args), each.expected) << each.cmd;

  // The page goes with its window, so nothing waits for this answer.
  app.execute("setTimeout(() => window.__QUORVANE_IPC__.invoke('plugin:window|close'), 50);");
  app.switch_to(main_handle);
  for (int i = 0; i < 100 && app.window_handles().size() > 1; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(app.window_handles().size(), 1u);
  EXPECT_EQ(invoke(app, "cwd"), Json({{"ok", std::filesystem::current_path().string()}}));
}

TEST(ShellNavigation, ForeignAddressesGoToTheSystemOpenerAndNeverLoad) {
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
  EXPECT_EQ(app.execute("return location.href;"), "app://localhost/index.html");

  EXPECT_EQ(invoke(app, "plugin:opener|open_url", {{"url", "mailto:ada@example.com"}}), Json({{"ok", nullptr}}));
  EXPECT_TRUE(opener.wait_for("mailto:ada@example.com"));
  EXPECT_EQ(invoke(app, "plugin:opener|open_path", {{"path", "/tmp"}}), Json({{"ok", nullptr}}));
  EXPECT_TRUE(opener.wait_for("/tmp"));
  EXPECT_EQ(invoke(app, "plugin:opener|open_path", {{"path", "--help"}}), Json({{"err", "path must be absolute: --help"}}));
  EXPECT_EQ(opener.opened().find("--help"), std::string::npos);
}

TEST(ShellPolicy, RequestsToHostsOutsideConnectSrcAreBlocked) {
  httplib::Server server;
  std::atomic<int> hits{0};
  server.Get("/.*", [&](const httplib::Request&, httplib::Response& response) {
    ++hits;
    response.set_header("Access-Control-Allow-Origin", "*");
    response.set_content("reached", "text/plain");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  {
    App app;
    Json outcome = app.execute_async(R"JS(
      const [url, done] = arguments;
      const violations = [];
      document.addEventListener("securitypolicyviolation", (event) => violations.push(event.violatedDirective));
      fetch(url).then(
        (response) => response.text().then((text) => done({ fetched: text, violations })),
        () => setTimeout(() => done({ blocked: true, violations }), 100));
    )JS",
                                     Json::array({"http://127.0.0.1:" + std::to_string(port) + "/probe"}));
    EXPECT_EQ(outcome.value("blocked", false), true) << outcome;
    EXPECT_EQ(outcome["violations"], Json::array({"connect-src"})) << outcome;
  }
  server.stop();
  serving.join();
  EXPECT_EQ(hits.load(), 0);
}

TEST(ShellKeys, ControlLettersReachThePageAndControlShiftQQuits) {
  App app;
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

  std::string pid_line = xdotool(app.display(), {"getwindowpid", app.window_id()});
  int pid = std::stoi(pid_line);
  app.press_keys("ctrl+shift+q");
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    ended = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!ended) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace e2e
