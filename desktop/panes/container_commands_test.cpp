/*
 * Checks the container_status command and the lookup of the docker command line, then a secure
 * pane opened while no daemon can be reached. The surroundings are steered through environment
 * variables: DOCKER_HOST names a socket that nobody serves, and PATH names folders made for the
 * test. Tests that have to run a real docker skip when there is none.
 */
#include "desktop/panes/container_commands.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop/dispatch/dispatch_test_support.h"
#include "desktop/panes/pane_commands.h"
#include "desktop/panes/pane_test_support.h"
#include "pty/container_test_support.h"
#include "pty/sandbox_image.h"

namespace desktop {
namespace {

using pty::container::testing::ScopedEnv;
using pty::container::testing::TempFolder;

// Registers the commands in a fresh registry, runs the one called `name` and settles its reply.
// State, runtime, context and arguments are locals here, so the reply has to be settled before
// they go out of scope. `name` must be a registered command, because its entry is used straight
// after the check.
CommandResult call(const std::string& name, const Json& args) {
  CommandRegistry registry;
  register_container_commands(registry);
  const auto* entry = registry.find(name);
  EXPECT_NE(entry, nullptr);
  EXPECT_EQ(entry->mode, Mode::async);
  AppState state;
  Runtime runtime(1, 1);
  CommandContext context{state, runtime, nullptr, "main"};
  ArgSource source{args};
  return testing::settle(entry->body(context, source));
}

TEST(ContainerStatus, NoDockerCommandLineAnswersAllFalseWithoutRunningAnything) {
  // Passing no path takes the place of a failed lookup, so the result does not depend on whether
  // this machine has docker.
  const auto status = pty::container::status_of(std::nullopt);
  EXPECT_EQ(container_status_json(status).dump(), R"({"available":false,"daemon_running":false,"image_ready":false})");
  EXPECT_EQ(status.image, pty::container::image_tag());
}

TEST(ContainerStatus, StoppedDaemonAnswersOnlyAvailable) {
  if (!pty::container::docker_path()) GTEST_SKIP() << "no docker command line on this machine";
  TempFolder temp;
  // The folder is new and nothing listens in it, so docker itself is found but its daemon is not.
  ScopedEnv host("DOCKER_HOST", "unix://" + (temp.path() / "nobody.sock").string());
  auto answer = call("container_status", Json::object());
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->dump(), R"({"available":true,"daemon_running":false,"image_ready":false})");
}

TEST(ContainerStatus, DockerIsFoundOnPathOrInTheUsualFolders) {
  TempFolder temp;
  const auto bin = temp.path() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(temp.path() / "other" / "docker");  // a folder named docker is skipped
  pty::container::testing::write_file(bin / "docker", "#!/bin/sh\n");
  std::filesystem::permissions(bin / "docker", std::filesystem::perms::owner_all);
  {
    // The search has to pass the folder named docker in `other` and the empty entry between the
    // two colons before it reaches bin. /usr/bin comes last, so a docker installed there cannot
    // win.
    ScopedEnv path("PATH", (temp.path() / "other").string() + "::" + bin.string() + ":/usr/bin");
    EXPECT_EQ(pty::container::docker_path(), bin / "docker");
  }
  {
    // PATH without docker's folder: the usual install locations are tried in their order.
    ScopedEnv path("PATH", (temp.path() / "other").string());
    std::optional<std::filesystem::path> expected;
    for (const char* fallback : {"/usr/local/bin/docker", "/opt/homebrew/bin/docker", "/usr/bin/docker"}) {
      // This check follows symbolic links, so a linked docker counts. The first hit ends the loop;
      // with no hit `expected` stays empty and the lookup must find nothing either.
      if (std::filesystem::is_regular_file(fallback)) {
        expected = fallback;
        break;
      }
    }
    EXPECT_EQ(pty::container::docker_path(), expected);
    // A PATH that is not set at all must lead to the same fallbacks as one without docker.
    ScopedEnv unset("PATH", std::nullopt);
    EXPECT_EQ(pty::container::docker_path(), expected);
  }
}

}  // namespace
}  // namespace desktop

namespace desktop {
namespace {

// A secure workspace whose Docker daemon is down: the pane says so in its own words and ends failed.
class StoppedDaemonWorkspace : public testing::PaneTest {};

TEST_F(StoppedDaemonWorkspace, ThePanePrintsTwoLinesAndEndsFailed) {
  if (!pty::container::docker_path()) GTEST_SKIP() << "no docker command line on this machine";
  ScopedEnv host("DOCKER_HOST", "unix://" + (work_.path() / "nobody.sock").string());
  SpawnRequest secure = request({});
  secure.secure = true;
  auto pane = spawn(secure);
  ASSERT_TRUE(pane) << pane.error().message;
  auto channel = std::make_shared<testing::RecordingChannel>(1);
  ASSERT_TRUE(subscribe_pane_output(context_, pane->id, channel, true));
  ASSERT_TRUE(app_->wait_for(exit_event_name(pane->id)));
  EXPECT_EQ(app_->events_named(exit_event_name(pane->id)).front().payload["exit_code"], 1);
  EXPECT_TRUE(app_->wait_for_status(pane->id, "failed"));
  EXPECT_NE(channel->text().find("Quorvane secure mode: the Docker daemon is not running.\r\n"
                                 "Start Docker Desktop and reopen this pane.\r\n"),
            std::string::npos)
      << channel->text();
  // The workspace is recorded as secure even though its pane failed.
  EXPECT_EQ(core::WorkspaceManager(*state_->pool).is_workspace_secure(workspace_id_), true);
}

}  // namespace
}  // namespace desktop
