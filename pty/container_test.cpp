/*
 * Starts container panes through spawn_container and checks both ways they can fail. Bad settings
 * are refused with an error before anything is written, while a stopped daemon shows up as text
 * and an exit code in a pane that did start. Tests that need the docker command line are skipped
 * where it is not installed.
 */
#include "pty/container.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "pty/container_docker.h"
#include "pty/container_test_support.h"

namespace pty::container {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempFolder;

PaneLaunch launch_in(std::optional<fs::path> cwd) {
  PaneLaunch launch;
  launch.program = "claude";
  launch.cwd = std::move(cwd);
  launch.env = {{"QUORVANE_PANE_ID", "p1"}};
  return launch;
}

TEST(SpawnContainer, RefusesBeforeAnythingRuns) {
  TempFolder temp;
  const fs::path home = temp.path() / "users" / "ada";
  fs::create_directories(home);
  {
    ScopedEnv env("HOME", home.string());
    // Both folders lie above HOME, so mounting either would expose the home folder as well.
    for (const fs::path& cwd : {temp.path() / "users", temp.path()}) {
      auto spawned = spawn_container(launch_in(cwd), "p1", "ws");
      ASSERT_FALSE(spawned) << cwd;
      EXPECT_EQ(spawned.error().message,
                "working directory may not be a folder that contains the user's home directory");
    }
    EXPECT_FALSE(fs::exists(home / ".quorvane")) << "nothing written before the refusal";
  }
  if (docker_path()) {
    ScopedEnv env("HOME", std::nullopt);
    auto spawned = spawn_container(launch_in(std::nullopt), "p1", "ws");
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error().message, "HOME not set");
  }
}

TEST(SpawnContainer, AStoppedDaemonIsReportedInThePaneWhichEndsFailed) {
  if (!docker_path()) GTEST_SKIP() << "no docker command line on this machine";
  TempFolder temp;
  ScopedEnv env("HOME", temp.path().string());
  ScopedEnv host("DOCKER_HOST", "unix://" + (temp.path() / "nobody.sock").string());
  auto spawned = spawn_container(launch_in(std::nullopt), "p1", "ws");
  ASSERT_TRUE(spawned) << spawned.error().message;
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + 15s;
  // `closed` turns true only once the sender has finished and the queue is drained, so no output
  // is missed. The deadline stops a pane that never ends from hanging the test.
  while (!spawned->output.closed() && std::chrono::steady_clock::now() < deadline) {
    if (auto chunk = spawned->output.try_receive()) {
      text.append(chunk->begin(), chunk->end());
    } else {
      std::this_thread::sleep_for(2ms);
    }
  }
  // The script prints plain line feeds; the terminal in between turns them into \r\n.
  EXPECT_EQ(text,
            "Quorvane secure mode: the Docker daemon is not running.\r\nStart Docker Desktop and reopen this pane.\r\n");
  std::optional<std::int32_t> code;
  // The exit code may arrive after the output has closed, so it is polled separately under the
  // same deadline.
  while (!(code = spawned->handle.poll_exit()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(code, 1);
  // The image's build files are already in place although the daemon never answered.
  EXPECT_TRUE(fs::is_regular_file(temp.path() / ".quorvane" / "sandbox" / "Dockerfile"));
}

}  // namespace
}  // namespace pty::container
