/*
 * Checks the logging code from the filter text down to the bytes in the file. The first tests call
 * the parser, the line formatter and the environment reader directly with tables of cases. The
 * FileLogger tests install a real file in a temporary folder, log through named loggers and read
 * the file back. The installed target and the loggers belong to the process and outlive a test, so
 * a test that logs first installs its own file.
 */
#include "core/log.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

namespace core {
namespace {

using Level = spdlog::level::level_enum;

// Needs no flush beforehand, since a record has been handed to write(2) by the time the logging
// call returns.
std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
    // literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-log-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  // The last log file may still be open here. On POSIX systems it can be removed all the same, and
  // its space is freed when the descriptor closes.
  ~TempFolder() { std::filesystem::remove_all(path); }
};

// The two rows with quorvane_desktop_lib::git give the same pair of directives in opposite order,
// which shows that length and not position decides. The last row has blanks around names, levels
// and the equals sign, and they are trimmed.
TEST(LogFilter, PicksTheLongestMatchingPrefixOrTheBareLevel) {
  struct Case {
    std::string directives;
    std::string target;
    Level expected;
  } cases[] = {
      {std::string(kDefaultLogDirectives), "quorvane_pty::spawn", Level::debug},
      {std::string(kDefaultLogDirectives), "quorvane_desktop_lib", Level::debug},
      {std::string(kDefaultLogDirectives), "quorvane_core::store", Level::debug},
      {std::string(kDefaultLogDirectives), "quorvane_kg::client", Level::off},
      {std::string(kDefaultLogDirectives), "quorvane_shell", Level::off},
      {std::string(kDefaultLogDirectives), "quorvane_pty_extra", Level::off},  // a prefix stops at "::"
      {"info", "quorvane_kg::client", Level::info},
      {"INFO", "anything", Level::info},
      {"quorvane_pty=trace,warn", "quorvane_pty::reader", Level::trace},
      {"quorvane_pty=trace,warn", "quorvane_core", Level::warn},
      {"quorvane_desktop_lib=info,quorvane_desktop_lib::git=trace", "quorvane_desktop_lib::git", Level::trace},
      {"quorvane_desktop_lib::git=trace,quorvane_desktop_lib=info", "quorvane_desktop_lib::commands", Level::info},
      {" quorvane_core = error , off ", "quorvane_core::store", Level::err},
  };
  for (const Case& each : cases) {
    auto filter = LogFilter::parse(each.directives);
    ASSERT_TRUE(filter) << each.directives;
    EXPECT_EQ(filter->level_for(each.target), each.expected) << each.directives << " / " << each.target;
  }
}

TEST(LogFilter, RefusesTextThatIsNotADirectiveList) {
  // In order: no directive at all, blank parts only, an unknown bare level, an unknown level for a
  // target, an empty target, a blank inside a target, and two bare levels.
  for (std::string text : {"", " , ", "verbose", "quorvane_pty=loud", "=info", "a b=info", "info,debug"}) {
    EXPECT_FALSE(LogFilter::parse(text)) << text;
  }
}

// The plain lines are compared whole, so a change of padding shows up: INFO and WARN carry a
// leading blank to fill five columns.
TEST(LogLine, HasUtcMicrosecondsAlignedLevelTargetAndMessage) {
  using namespace std::chrono;
  auto time = sys_days{year{2026} / 12 / 21} + hours{17} + minutes{40} + seconds{42} + microseconds{123456};
  struct Case {
    Level level;
    std::string expected;
  } cases[] = {
      {Level::trace, "2026-12-21T17:40:42.123456Z TRACE quorvane_pty::spawn: started\n"},
      {Level::debug, "2026-12-21T17:40:42.123456Z DEBUG quorvane_pty::spawn: started\n"},
      {Level::info, "2026-12-21T17:40:42.123456Z  INFO quorvane_pty::spawn: started\n"},
      {Level::warn, "2026-12-21T17:40:42.123456Z  WARN quorvane_pty::spawn: started\n"},
      {Level::err, "2026-12-21T17:40:42.123456Z ERROR quorvane_pty::spawn: started\n"},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(format_log_line(time, each.level, "quorvane_pty::spawn", "started", false), each.expected);
  }
  std::string coloured = format_log_line(time, Level::info, "quorvane_pty::spawn", "started", true);
  // Green encloses the padded level, blank included; the other colour codes are not compared here.
  EXPECT_NE(coloured.find("\x1b[32m INFO\x1b[0m"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("started\n"), std::string::npos);
}

// The first row stands for an untouched environment. The second shows that an empty NO_COLOR keeps
// colour and that a bare level reaches both targets. In the third the filter does not parse, so
// the standard one applies: debug for quorvane_pty, off for quorvane_kg.
TEST(LogSettings, ComeFromSpdlogLevelAndNoColor) {
  struct Case {
    const char* filter;    // null: unset
    const char* no_color;  // null: unset
    Level pty_level;
    Level kg_level;
    bool colour;
  } cases[] = {
      {nullptr, nullptr, Level::debug, Level::off, true},
      {"info", "", Level::info, Level::info, true},
      {"not a filter", "1", Level::debug, Level::off, false},
  };
  for (const Case& each : cases) {
    each.filter ? setenv("SPDLOG_LEVEL", each.filter, 1) : unsetenv("SPDLOG_LEVEL");
    each.no_color ? setenv("NO_COLOR", each.no_color, 1) : unsetenv("NO_COLOR");
    LogSettings settings = log_settings_from_environment();
    EXPECT_EQ(settings.filter.level_for("quorvane_pty::spawn"), each.pty_level);
    EXPECT_EQ(settings.filter.level_for("quorvane_kg"), each.kg_level);
    EXPECT_EQ(settings.colour, each.colour);
  }
  // The variables are process-wide, so they are cleared to keep the last row from reaching later
  // tests.
  unsetenv("SPDLOG_LEVEL");
  unsetenv("NO_COLOR");
}

TEST(FileLogger, WritesWhatTheFilterPassesAndAppendsAcrossInstalls) {
  TempFolder folder;
  auto file = folder.path / "desktop.log";
  ASSERT_TRUE(install_file_logger(file, LogSettings{LogFilter::standard(), false}));
  log("quorvane_pty::spawn").debug("pane started");
  // Creates this logger while the standard filter holds it at off. The second install has to raise
  // it to info, or the later graph query would be missing.
  log("quorvane_kg::client").info("graph query");
  spdlog::info("from the library facade");

  // The same path is opened again for appending, so the line of the first install must still be
  // there at the end.
  ASSERT_TRUE(install_file_logger(file, LogSettings{*LogFilter::parse("info"), false}));
  log("quorvane_pty::spawn").debug("second debug");
  log("quorvane_kg::client").info("second graph query");

  std::string text = read_all(file);
  EXPECT_NE(text.find(" DEBUG quorvane_pty::spawn: pane started\n"), std::string::npos) << text;
  // The colon before the text keeps this from matching the line "second graph query", which is
  // expected in the file.
  EXPECT_EQ(text.find(" INFO quorvane_kg::client: graph query\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" INFO quorvane_kg::client: second graph query\n"), std::string::npos) << text;
  // The facade logs under the target "quorvane", which the standard filter leaves off.
  EXPECT_EQ(text.find("from the library facade"), std::string::npos);
  EXPECT_EQ(text.find("second debug"), std::string::npos);
}

TEST(FileLogger, KeepsLinesFromManyThreadsWhole) {
  TempFolder folder;
  auto file = folder.path / "desktop.log";
  // With colour on, a line consists of more pieces, and a torn one would break the pattern below.
  ASSERT_TRUE(install_file_logger(file, LogSettings{LogFilter::standard(), true}));
  constexpr int kThreads = 8, kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // At about 300 bytes a line, 3,200 lines come to roughly 1 MB. That is far below the
      // rotation limit, so they all stay in one file.
      for (int i = 0; i < kLines; ++i) log("quorvane_core::store").debug("thread {} line {} {}", t, i, std::string(200, 'x'));
    });
  }
  for (auto& thread : threads) thread.join();
  std::ifstream in(file);
  std::regex whole("^\x1b\\[2m\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z\x1b\\[0m \x1b\\[34mDEBUG\x1b\\[0m "
                   "\x1b\\[2mquorvane_core::store:\x1b\\[0m thread \\d line \\d+ x{200}$");
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
  // The pattern catches mixed lines and the count catches lost ones: 8 times 400 is 3,200.
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST(FileLogger, RotatesAtTheStatedSizeWithoutLosingALine) {
  TempFolder folder;
  auto file = folder.path / "desktop.log";
  auto moved = folder.path / "desktop.log.1";
  ASSERT_TRUE(install_file_logger(file, LogSettings{LogFilter::standard(), false}));
  const std::string filler(64 << 10, 'x');
  // 10,485,760 / 65,536 is 160, plus 8 gives 168 lines. With its prefix a line exceeds 65,536
  // bytes, so the line numbered 159 crosses the limit: 0 to 159 end up in the moved file and 160
  // to 167 in the new one.
  const int lines = static_cast<int>(kMaxLogFileBytes / filler.size()) + 8;  // past one rotation, short of two
  for (int i = 0; i < lines; ++i) log("quorvane_core::store").debug("line {} {}", i, filler);

  ASSERT_TRUE(std::filesystem::exists(moved));
  // Rotation follows the write that crosses the limit, so the moved file may be larger by up to
  // one line; 200 bytes allow for the text around the filler.
  EXPECT_LE(std::filesystem::file_size(moved), kMaxLogFileBytes + filler.size() + 200);
  EXPECT_LT(std::filesystem::file_size(file), kMaxLogFileBytes);
  // Every line is in one file or the other, in order.
  int next = 0;
  // The moved file holds the older lines and is read first, and next runs on across both files.
  for (const auto& part : {moved, file}) {
    std::ifstream in(part);
    for (std::string line; std::getline(in, line); ++next) {
      ASSERT_NE(line.find(" line " + std::to_string(next) + " x"), std::string::npos) << part << " line " << next;
    }
  }
  EXPECT_EQ(next, lines);
}

TEST(FileLogger, FailsForAFolderThatCannotHoldTheFile) {
  TempFolder folder;
  std::ofstream(folder.path / "blocker") << "a file";
  // A regular file stands where a folder is needed, so open fails with ENOTDIR, and its system
  // text must appear in the error.
  auto installed = install_file_logger(folder.path / "blocker" / "desktop.log", LogSettings{});
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().message.find("Not a directory"), std::string::npos) << installed.error().message;
}

}  // namespace
}  // namespace core
