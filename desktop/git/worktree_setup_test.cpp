#include "desktop/git/worktree_setup.h"

#include <fstream>

#include <gtest/gtest.h>

#include "pty/pty_test_support.h"

namespace worktree_setup {
namespace {

class WorktreeSetupTest : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    std::filesystem::create_directories(home_.path() / ".quorvane");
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

}  // namespace
}  // namespace worktree_setup
