/*
 * Runs the setup command store against real files in a temporary folder that HOME points to, so
 * the user's own settings stay untouched. Tests either write the JSON by hand or go through
 * set_command, then read back with command_for and info_for. Since every read opens the file
 * again, one test can change text or permissions between calls.
 */
#include "desktop/git/worktree_setup.h"

#include <fstream>

#include <gtest/gtest.h>

#include "pty/pty_test_support.h"

namespace worktree_setup {
namespace {

// home_ must stay declared before home_var_: members are initialised in that order, and the
// variable takes its value from the folder's path.
class WorktreeSetupTest : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    std::filesystem::create_directories(home_.path() / ".quorvane");
    // Opening the stream truncates, so each call replaces the whole text.
    std::ofstream(home_.path() / ".quorvane/worktree_setup.json") << text;
  }
  pty::testing::TempDir home_;
  pty::testing::ScopedEnv home_var_{"HOME", home_.path().string()};
};

TEST_F(WorktreeSetupTest, StatePathIsUnderTheHomeFolder) {
  EXPECT_EQ(state_path(), home_.path() / ".quorvane/worktree_setup.json");
  pty::testing::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(state_path(), std::filesystem::path("/tmp/.quorvane/worktree_setup.json"));
}

TEST_F(WorktreeSetupTest, CommandForTrimsAndTreatsBlankOrUnreadableAsNone) {
  EXPECT_EQ(command_for("/r"), std::nullopt) << "no file";
  struct Case {
    std::string file;
    std::string repo;
    std::optional<std::string> expected;
  };
  // Folders are compared as plain text, so "/r/" misses "/r". One wrong entry costs the whole
  // file: "/s" has a proper command but shares the file with a number.
  const Case cases[] = {
      {R"({"commands": {"/r": "  npm ci  "}})", "/r", "npm ci"},
      {R"({"commands": {"/r": "npm ci"}})", "/r/", std::nullopt},
      {R"({"commands": {"/r": "   "}})", "/r", std::nullopt},
      {R"({"commands": {"/r": ""}, "other": 1})", "/r", std::nullopt},
      {R"({"other": 1})", "/r", std::nullopt},
      {R"(not json)", "/r", std::nullopt},
      {R"({"commands": ["npm ci"]})", "/r", std::nullopt},
      {R"({"commands": {"/r": 5, "/s": "make"}})", "/s", std::nullopt},
      {R"({"commands": {"/r": "a"}, "commands": {"/r": "b"}})", "/r", std::nullopt},
  };
  for (const auto& c : cases) {
    write(c.file);
    EXPECT_EQ(command_for(c.repo), c.expected) << c.file;
  }
}

TEST_F(WorktreeSetupTest, SetStoresTrimmedCutCommandsAndInfoReportsThem) {
  ASSERT_TRUE(set_command("/r", "  npm ci  "));
  EXPECT_EQ(command_for("/r"), "npm ci");
  auto info = info_for("/r");
  EXPECT_EQ(info.command, "npm ci");
  EXPECT_FALSE(info.unset);

  // Neither "/empty" nor "/never" has a command to run, but the first holds a stored empty text
  // and the second has no entry.
  ASSERT_TRUE(set_command("/empty", ""));
  EXPECT_EQ(command_for("/empty"), std::nullopt);
  EXPECT_FALSE(info_for("/empty").unset) << "an empty entry is a decision";
  EXPECT_TRUE(info_for("/never").unset);
  EXPECT_EQ(info_for("/never").command, "");

  // 2500 characters are cut to 2000.
  ASSERT_TRUE(set_command("/long", std::string(2500, 'x')));
  EXPECT_EQ(command_for("/long")->size(), kMaxCommandChars);
  // Each é takes two bytes, so the 4000 bytes are 2000 characters and exactly reach the limit
  // uncut.
  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += "é";
  ASSERT_TRUE(set_command("/wide", wide));
  EXPECT_EQ(command_for("/wide"), wide) << "characters, not bytes";

  auto before = std::filesystem::last_write_time(state_path());
  ASSERT_TRUE(set_command("   ", "make"));
  EXPECT_EQ(std::filesystem::last_write_time(state_path()), before) << "a blank repository changes nothing";
  EXPECT_EQ(command_for("/r"), "npm ci") << "earlier entries survive every rewrite";
  // The file is written with mode 0600, so no right may be left for others.
  EXPECT_EQ(std::filesystem::status(state_path()).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
}

TEST_F(WorktreeSetupTest, HandEditedEntriesAreShownAsStoredAndRunTrimmed) {
  write(R"({"commands": {"/r": "  make  "}})");
  EXPECT_EQ(info_for("/r").command, "  make  ");
  EXPECT_EQ(command_for("/r"), "make");
}

TEST_F(WorktreeSetupTest, AnUnparsableFileIsMovedAsideNotOverwritten) {
  write("{not json");
  ASSERT_TRUE(set_command("/r", "make"));
  EXPECT_EQ(command_for("/r"), "make");
  // The folder is searched by prefix because the name ends in the seconds at which the file was
  // moved.
  int aside = 0;
  for (auto& entry : std::filesystem::directory_iterator(home_.path() / ".quorvane")) {
    if (entry.path().filename().string().starts_with("worktree_setup.json.unreadable-")) {
      ++aside;
      std::ifstream in(entry.path());
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{not json");
    }
  }
  EXPECT_EQ(aside, 1);
}

TEST_F(WorktreeSetupTest, AFileOthersCanWriteRunsNothing) {
  write(R"({"commands": {"/r": "make"}})");
  // The text stays valid throughout, so the modes alone decide the answer.
  std::filesystem::permissions(state_path(), std::filesystem::perms::others_write, std::filesystem::perm_options::add);
  EXPECT_EQ(command_for("/r"), std::nullopt);
  std::filesystem::permissions(state_path(), std::filesystem::perms::others_write, std::filesystem::perm_options::remove);
  std::filesystem::permissions(state_path().parent_path(), std::filesystem::perms::group_write,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(command_for("/r"), std::nullopt) << "nor one in a folder others can write";
  std::filesystem::permissions(state_path().parent_path(), std::filesystem::perms::group_write,
                               std::filesystem::perm_options::remove);
  // The entry comes back once both modes are restored: reading refuses the file but doesn't move
  // or empty it.
  EXPECT_EQ(command_for("/r"), "make");
}

TEST_F(WorktreeSetupTest, SuggestionComesFromTheFirstLockfileInTableOrder) {
  struct Case {
    std::vector<std::string> files;
    std::string suggestion;
  };
  // In the first row the table's order wins over the order in which the files are listed here; the
  // last row has no lockfile at all.
  const Case cases[] = {
      {{"package-lock.json", "bun.lockb"}, "bun install"},
      {{"Gemfile.lock"}, "bundle install"},
      {{"yarn.lock", "mix.lock"}, "yarn install --immutable"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    pty::testing::TempDir repo;
    for (const auto& file : c.files) std::ofstream(repo.path() / file) << "";
    EXPECT_EQ(info_for(repo.path().string()).suggestion, c.suggestion);
  }
  pty::testing::TempDir repo;
  std::filesystem::create_directory(repo.path() / "bun.lockb");
  EXPECT_EQ(info_for(repo.path().string()).suggestion, "") << "a folder is no lockfile";
}

}  // namespace
}  // namespace worktree_setup
