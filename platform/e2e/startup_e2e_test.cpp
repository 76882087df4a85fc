// Start-up of the real program, run directly on a private display: the data directory and its log,
// the log's filter and colour, the services its environment names for the page, and the end of the
// program when its state cannot be built.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// These tests start the real desktop program with a chosen environment and judge it by what it
// leaves behind: its log, its folders, its exit status and output, or the defaults its page holds.
// The log tests share one path: run_until_setup starts the program on a virtual display and polls
// desktop.log with count until a new setup line appears, after which the test reads the files. The
// two failure tests start the process directly and wait for it to end, since setup is not expected
// to finish there.
int count(const std::string& text, const std::string& part) {
  int found = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// Runs the program until its setup step has logged once more, then stops it.
void run_until_setup(const VirtualDisplay& display, const std::filesystem::path& data, const Environment& extra) {
  Environment environment = extra;
  // Set after copying extra, so the display and data folder given as arguments win over entries of
  // the same name.
  environment["DISPLAY"] = display.name();
  environment["QUORVANE_DATA_DIR"] = data.string();
  // Counted before the start because the log is appended to: on a second run the earlier setup
  // line is already there, and the loop has to see the count go from 1 to 2.
  int before = count(read_file(data / "desktop.log"), "setup complete");
  Process program({desktop_binary().string()}, environment);
  // Up to 400 waits of 25 ms, about ten seconds; the wait doubles as the check that the program is
  // still running.
  for (int i = 0; i < 400; ++i) {
    if (count(read_file(data / "desktop.log"), "setup complete") > before) break;
    ASSERT_FALSE(program.wait_for(25ms)) << "the program ended early";
  }
}

TEST(Startup, CreatesTheDataDirectoryAndAppendsToItsLogOnEveryRun) {
  VirtualDisplay display;
  TempDir temp;
  // Neither level exists yet, so the program has to create the parent as well.
  auto data = temp.path() / "nested" / "data";
  // An empty NO_COLOR leaves colour on: the checks below look for escape codes in the log.
  run_until_setup(display, data, {{"NO_COLOR", ""}});
  run_until_setup(display, data, {{"NO_COLOR", ""}});
  std::string log = read_file(data / "desktop.log");
  EXPECT_EQ(count(log, "quorvane_desktop_lib::startup:\x1b[0m starting Quorvane\n"), 2) << log;
  EXPECT_NE(log.find("\x1b[34mDEBUG\x1b[0m \x1b[2mquorvane_core::store:"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::is_directory(data / "queue-images"));
  EXPECT_TRUE(std::filesystem::is_regular_file(data / "quorvane.db"));
}

TEST(Startup, ThePagesStorageIsPrivateToTheUser) {
  VirtualDisplay display;
  TempDir temp;
  auto xdg_data = temp.path() / "xdg-data", xdg_cache = temp.path() / "xdg-cache";
  run_until_setup(display, temp.path() / "data",
                  {{"XDG_DATA_HOME", xdg_data.string()}, {"XDG_CACHE_HOME", xdg_cache.string()}});
  for (const auto& folder : {xdg_data / "app.quorvane.desktop", xdg_cache / "app.quorvane.desktop"}) {
    auto permissions = std::filesystem::status(folder).permissions();
    // The mask drops special bits such as setgid, then the rest must be exactly 0700; a folder
    // with 0755 fails.
    EXPECT_EQ(permissions & std::filesystem::perms::all, std::filesystem::perms::owner_all) << folder;
  }
}

TEST(Startup, LogFollowsTheFilterAndColourVariables) {
  VirtualDisplay display;
  struct Case {
    Environment environment;
    bool debug_lines;
    bool colour;
  } cases[] = {
      {{{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", "info"}}, false, false},
      {{{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", "this is not a filter"}}, true, false},
      {{{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", "quorvane_core=debug,info"}}, true, false},
  };
  for (const Case& each : cases) {
    // A fresh folder for each case keeps one case's DEBUG lines out of the next case's log.
    TempDir temp;
    run_until_setup(display, temp.path(), each.environment);
    std::string log = read_file(temp.path() / "desktop.log");
    SCOPED_TRACE(each.environment.at("SPDLOG_LEVEL"));
    // The spaces match because colour is off; in a coloured log, escape codes surround the level
    // name.
    EXPECT_EQ(log.find(" DEBUG ") != std::string::npos, each.debug_lines) << log;
    EXPECT_EQ(log.find('\x1b') != std::string::npos, each.colour) << log;
  }
}

TEST(Startup, TheServicesInItsEnvironmentBecomeThePagesDefaults) {
  App app({.environment = {{"QUORVANE_ID_URL", "http://127.0.0.1:5001"},
                           {"QUORVANE_ID_ANON_KEY", "anon"},
                           {"QUORVANE_COMPANION_URL", "http://127.0.0.1:5002"},
                           {"QUORVANE_REALTIME_URL", "ws://127.0.0.1:5003"},
                           {"QUORVANE_REALTIME_CHECK_URL", "http://127.0.0.1:5003/is-the-internet-up.txt"},
                           {"QUORVANE_WEBSITE_URL", ""}}});
  Json defaults = app.execute("return window.__QUORVANE_IPC__.defaults;");
  EXPECT_EQ(defaults.value("idUrl", ""), "http://127.0.0.1:5001");
  EXPECT_EQ(defaults.value("idAnonKey", ""), "anon");
  EXPECT_EQ(defaults.value("companionUrl", ""), "http://127.0.0.1:5002");
  EXPECT_EQ(defaults.value("realtimeUrl", ""), "ws://127.0.0.1:5003");
  EXPECT_EQ(defaults.value("realtimeCheckUrl", ""), "http://127.0.0.1:5003/is-the-internet-up.txt");
  // Checked with contains, since value with an empty fallback reads the same for a missing key and
  // an empty one.
  EXPECT_FALSE(defaults.contains("websiteUrl")) << "an empty variable is no default: " << defaults.dump();
}

TEST(Startup, AStateThatCannotBeBuiltEndsTheProgramWithItsMessage) {
  VirtualDisplay display;
  TempDir temp;
  auto blocker = temp.path() / "not-a-folder";
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // program starts.
  std::ofstream(blocker) << "a file where the data directory should be";
  auto output = temp.path() / "output";
  Process program({desktop_binary().string()},
                  {{"DISPLAY", display.name()}, {"QUORVANE_DATA_DIR", blocker.string()}}, output);
  auto status = program.wait_for(20s);
  // Must stop the test here, as the next line dereferences the status.
  ASSERT_TRUE(status) << "the program kept running";
  EXPECT_EQ(*status, 101);
  std::string text = read_file(output);
  EXPECT_NE(text.find("failed to initialize Quorvane state: "), std::string::npos) << text;
}

TEST(Startup, WithoutADisplayTheProgramEndsWithTheShellsError) {
  TempDir temp;
  auto output = temp.path() / "output";
  // The empty WAYLAND_DISPLAY keeps a developer's own Wayland session from being named to the
  // program, and the data folder is usable, so the display is what fails.
  Process program({desktop_binary().string()},
                  {{"DISPLAY", ":9999"}, {"WAYLAND_DISPLAY", ""}, {"QUORVANE_DATA_DIR", (temp.path() / "data").string()}},
                  output);
  auto status = program.wait_for(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 101);
  EXPECT_NE(read_file(output).find("error while running the application: cannot open the display"), std::string::npos)
      << read_file(output);
}

}  // namespace
}  // namespace e2e
