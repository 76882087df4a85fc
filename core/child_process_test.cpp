#include "core/child_process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/program_path.h"

namespace core {
namespace {

using namespace std::chrono_literals;

// A killed process whose parent is gone may stay a zombie until its new parent reaps it: dead all the same.
bool is_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(RunChild, DrainsBothStreamsAndKillsTheGroupAtTheDeadline) {
  // More than a pipe holds on each stream: a runner reading one stream at a time would stall.
  auto outcome = run_child({"sh", "-c", "head -c 200000 /dev/zero; head -c 200000 /dev/zero >&2; exit 3"});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->out.size(), 200000u);
  EXPECT_EQ(outcome->err.size(), 200000u);
  EXPECT_TRUE(outcome->exited);
  EXPECT_EQ(outcome->exit_status, 3);
  EXPECT_FALSE(outcome->succeeded());

  // The grandchild writes its pid, then sleeps; after the deadline neither it nor the shell may live.
  auto pid_file = std::filesystem::temp_directory_path() / ("child-process-test-" + std::to_string(::getpid()));
  auto started = std::chrono::steady_clock::now();
  auto slow = run_child({"sh", "-c", "sleep 30 & echo $! > " + pid_file.string() + "; wait"}, {.deadline = 200ms});
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  std::filesystem::remove(pid_file);
  ASSERT_GT(grandchild, 0);
  for (int i = 0; i < 100 && is_running(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(is_running(grandchild)) << "the sleeping grandchild outlived the deadline";

  auto missing = run_child({"no-such-program-here"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to run no-such-program-here: No such file or directory");
}

TEST(RunChild, FeedsStandardInputAndRunsInTheGivenFolderWithTheGivenEnvironment) {
  // More input than a pipe holds, so the writer must interleave with the reader.
  std::string input(300000, 'x');
  auto echoed = run_child({"cat"}, {.stdin_text = input});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->out, input);

  // A child that never reads its input still ends, and we survive its closed pipe.
  auto ignoring = run_child({"true"}, {.stdin_text = std::string(1 << 20, 'y')});
  ASSERT_TRUE(ignoring);
  EXPECT_TRUE(ignoring->succeeded());

  ::setenv("CHILD_PROCESS_TEST_DROPPED", "1", 1);
  auto env = run_child({"sh", "-c", "pwd; echo ${CHILD_PROCESS_TEST_SET}; echo ${CHILD_PROCESS_TEST_DROPPED:-unset}"},
                       {.env = {{"CHILD_PROCESS_TEST_SET", "given"}},
                        .unset_env = {"CHILD_PROCESS_TEST_DROPPED"},
                        .working_dir = "/"});
  ::unsetenv("CHILD_PROCESS_TEST_DROPPED");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->out, "/\ngiven\nunset\n");
}

TEST(RunChild, KeepsOnlyTheCapOfEachStreamButDrainsAllOfIt) {
  auto outcome = run_child({"sh", "-c", "head -c 5000000 /dev/zero; echo done >&2"}, {.output_cap = 1024});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->succeeded());
  EXPECT_EQ(outcome->out.size(), 1024u);
  EXPECT_TRUE(outcome->out_truncated);
  EXPECT_EQ(outcome->err, "done\n");
  EXPECT_FALSE(outcome->err_truncated);
}

TEST(FindProgram, SkipsTheCurrentFolderAndLooksInExtraFolders) {
  auto dir = std::filesystem::temp_directory_path() / ("find-program-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto tool = dir / "quorvane-test-tool";
  std::ofstream(tool) << "#!/bin/sh\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  EXPECT_EQ(find_program("quorvane-test-tool", {}, std::string_view(":/nonexistent:")), std::nullopt);
  EXPECT_EQ(find_program("quorvane-test-tool", std::vector<std::string>{dir.string()}, std::string_view("")),
            tool.string());
  EXPECT_EQ(find_program("sh", {}, std::string_view("/nonexistent:/bin")), "/bin/sh");
  EXPECT_EQ(find_program("./quorvane-test-tool"), "./quorvane-test-tool");
  EXPECT_EQ(find_program(""), std::nullopt);

  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace core
