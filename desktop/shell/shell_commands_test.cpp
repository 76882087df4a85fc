/*
 * Checks the UTF-8 repair, the folder command and the log command against real system state. The
 * folder test changes the process's working directory and the log test installs a file logger, so
 * both touch state shared by the whole test process.
 */
#include "desktop/shell/shell_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/log.h"
#include "desktop/panes/pane_registry.h"

namespace desktop {
namespace {

// Members are initialised in declaration order, so state and runtime must stay above the context
// built from them.
struct Fixture {
  AppState state;
  Runtime runtime{1, 1};
  CommandContext context{state, runtime, nullptr, "main"};
};

TEST(ReplaceInvalidUtf8, KeepsValidTextAndReplacesEachBadByte) {
  struct Case {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"/home/ada/project", "/home/ada/project"},
      {"/tmp/caf\xc3\xa9/\xf0\x9f\x9a\x80", "/tmp/caf\xc3\xa9/\xf0\x9f\x9a\x80"},
      {"/tmp/\xff", "/tmp/\xef\xbf\xbd"},
      {"/tmp/\xc3", "/tmp/\xef\xbf\xbd"},                           // cut short
      {"/tmp/\xc0\xaf", "/tmp/\xef\xbf\xbd\xef\xbf\xbd"},           // overlong
      {"/tmp/\xed\xa0\x80", "/tmp/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"", ""},
  };
  for (const Case& each : cases) EXPECT_EQ(replace_invalid_utf8(each.bytes), each.expected);
}

TEST(CwdCommand, AnswersTheCurrentFolderOrTheSystemError) {
  Fixture fixture;
  auto here = cwd(fixture.context);
  ASSERT_TRUE(here);
  EXPECT_EQ(*here, Json(std::filesystem::current_path().string()));

  // An open descriptor leads back to the starting folder after the process has moved away.
  int previous = ::open(".", O_RDONLY | O_DIRECTORY);
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-cwd-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  ASSERT_EQ(::chdir(pattern.c_str()), 0);
  // Linux lets a process remove the folder it stands in; getcwd then fails with ENOENT, whose text
  // is expected below.
  ASSERT_EQ(::rmdir(pattern.c_str()), 0);
  auto gone = cwd(fixture.context);
  // Going back comes before the checks on the result, so a failed check does not leave later tests
  // in a deleted folder.
  ASSERT_EQ(::fchdir(previous), 0);
  ::close(previous);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "No such file or directory");
}

TEST(DebugLogCommand, WritesTheMessageAtInfoWithItsPrefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-debuglog-XXXXXX").string();
  std::filesystem::path folder = mkdtemp(pattern.data());
  ASSERT_TRUE(core::install_file_logger(folder / "desktop.log", core::LogSettings{core::LogFilter::standard(), false}));
  Fixture fixture;
  EXPECT_EQ(debug_log(fixture.context, "pane grid mounted"), Json(nullptr));
  EXPECT_EQ(debug_log(fixture.context, ""), Json(nullptr));
  // Long messages keep their start, cut before a character that would straddle the limit.
  std::string huge = std::string(kMaxDebugLogMessageBytes - 1, 'a') + "\xC3\xA9" + std::string(8u << 20, 'b');
  EXPECT_EQ(debug_log(fixture.context, huge), Json(nullptr));
  std::ifstream in(folder / "desktop.log");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The two-byte character starts at index 16383, one byte before the limit, so it is dropped
  // whole and 16383 bytes remain.
  const std::string cut = "FE " + std::string(kMaxDebugLogMessageBytes - 1, 'a') + " [cut: 16383 of " +
                          std::to_string(huge.size()) + " bytes]\n";
  EXPECT_NE(text.find(cut), std::string::npos) << text.substr(0, 200) << "..." << text.substr(text.size() - 200);
  // The message is over 8 MiB, so a log under 32 KiB shows that its tail was not written.
  EXPECT_LT(text.size(), 2 * kMaxDebugLogMessageBytes);
  EXPECT_NE(text.find("  INFO quorvane_desktop_lib::commands: FE pane grid mounted\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  INFO quorvane_desktop_lib::commands: FE \n"), std::string::npos) << text;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace desktop
