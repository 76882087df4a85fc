/*
 * Drives secure panes through the pane commands on the private Docker engine and compares what the
 * store, the events, the output channel and docker itself report. The fixture puts a docker
 * wrapper on PATH before a pane is spawned, while the test's own queries call the real docker by
 * its full path. One test follows a workspace with the sandbox image from spawn to exit; the other
 * uses an engine without it, where the image build fails inside the pane.
 */
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/workspace_manager.h"
#include "desktop/dispatch/dispatch_test_support.h"
#include "desktop/panes/container_engine_tests/engine_support.h"
#include "desktop/panes/pane_commands.h"
#include "desktop/panes/pane_test_support.h"
#include "pty/container_args.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pty::container::testing::ScopedEnv;
using pty::container::testing::write_file;

// The process id keeps parallel test processes apart on the shared engine, and the counter keeps
// panes of one process apart: the first pane of process 4660 gets an id starting 00001234-0001.
// Container names are derived from pane ids, so a repeated id would make two containers claim one
// name.
std::string unique_pane_id() {
  static unsigned counter = 0;
  char id[64];
  std::snprintf(id, sizeof id, "%08x-%04x-4d7e-8f90-5b6c4d7e8f90", static_cast<unsigned>(getpid()), ++counter);
  return id;
}

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Whole secure workspaces through spawn_pane and the pane commands, on the private engine: the same
// store, registry, output task and events as every other pane. The container user (uid 1000 in the image)
// may enter the home and work folders and append to the hook file, and the docker on PATH adds
// "--network none" to every run.
class SecureWorkspaceTest : public testing::PaneTest {
 protected:
  void SetUp() override {
    // The engine is looked up while PATH is still untouched, so engine_.docker is the real
    // command. Found after the wrapper is on PATH, it would be the wrapper, which would then run
    // itself without end.
    auto found = engine_testing::engine();
    if (auto* reason = std::get_if<std::string>(&found)) GTEST_SKIP() << *reason;
    engine_ = std::get<engine_testing::Engine>(found);
    // Has to be set before the image is ensured, because the docker commands that look for the
    // image and build it find the engine through this variable.
    docker_host_.emplace("DOCKER_HOST", engine_.docker_host);
    if (with_image_) {
      ASSERT_TRUE(engine_testing::ensure_sandbox_image(engine_));
    }
    const fs::path home = home_.path();
    write_file(home / ".quorvane" / "hooks.jsonl", "");
    for (const fs::path& path : {home, home / ".quorvane", work_.path(), bin_.path()}) {
      fs::permissions(path, fs::perms(0755));
    }
    fs::permissions(home / ".quorvane" / "hooks.jsonl", fs::perms(0666));
    // Only a first argument of exactly `run` gets the extra option: `run -it x` becomes `run
    // --network none -it x`, while `inspect x` passes unchanged. With exec the real docker takes
    // over the wrapper's process, so signals and the exit code need no forwarding.
    write_file(bin_.path() / "docker", "#!/bin/sh\nif [ \"$1\" = run ]; then shift; exec " + engine_.docker.string() +
                                           " run --network none \"$@\"; fi\nexec " + engine_.docker.string() +
                                           " \"$@\"\n");
    fs::permissions(bin_.path() / "docker", fs::perms(0755));
    path_.emplace("PATH", bin_.path().string() + ":/usr/bin:/bin");
  }

  SpawnRequest secure_request(std::optional<bool> secure) {
    SpawnRequest r = request({});
    // No value and false give the same request, so a container that comes from nullopt is owed to
    // the workspace's stored flag.
    r.secure = secure.value_or(false);
    r.pane_id = unique_pane_id();
    return r;
  }

  std::shared_ptr<testing::RecordingChannel> watch(const std::string& pane_id) {
    auto channel = std::make_shared<testing::RecordingChannel>(next_channel_++);
    EXPECT_TRUE(subscribe_pane_output(context_, pane_id, channel, true));
    return channel;
  }

  void type(const std::string& pane_id, std::string_view text) {
    ASSERT_TRUE(testing::settle(send_input(context_, pane_id, bytes(text))));
  }

  bool container_exists(const std::string& pane_id) {
    return engine_testing::docker_output(engine_, {"inspect", pty::container::container_name(pane_id)}).has_value();
  }

  // Tries the condition at once and then every 20 ms until it holds or the patience runs out. It
  // may run many times, so a condition that types into a pane must bear being repeated.
  template <class Condition>
  bool eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Waits for the pane's exit event and answers the payload of the first one, or nothing when none
  // arrives in time.
  std::optional<Json> exit_payload(const std::string& pane_id) {
    if (!app_->wait_for(exit_event_name(pane_id))) return std::nullopt;
    return app_->events_named(exit_event_name(pane_id)).front().payload;
  }

  // Read by SetUp, so a derived fixture has to change it in its constructor.
  bool with_image_ = true;
  engine_testing::Engine engine_;
  pty::testing::TempDir bin_;
  std::optional<ScopedEnv> docker_host_;
  // Declared after bin_ and therefore destroyed before it, so the PATH override ends before the
  // folder it names goes away.
  std::optional<ScopedEnv> path_;
  std::uint32_t next_channel_ = 1;
};

using ContainerEngineWorkspace = SecureWorkspaceTest;

TEST_F(ContainerEngineWorkspace, SecurePanesAreStickyAndBehaveLikePlainPanes) {
  auto first = spawn(secure_request(true));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->status, core::AgentStatus::idle);
  auto channel = watch(first->id);
  ASSERT_TRUE(channel->wait_for_text("ready>")) << channel->text();
  EXPECT_NE(channel->text().find("container=1"), std::string::npos) << channel->text();
  EXPECT_EQ(core::WorkspaceManager(*state_->pool).is_workspace_secure(workspace_id_), true);

  // Status detection runs over the container's output as over any pane's.
  type(first->id, "{status: working}\n");
  ASSERT_TRUE(app_->wait_for_status(first->id, "working"));
  ASSERT_TRUE(app_->wait_for_status(first->id, "awaiting_input"));

  // Resizing reaches the container's terminal.
  ASSERT_TRUE(resize_pty(context_, first->id, 40, 120));
  // Each round types the question again, because docker passes the new size on in its own time and
  // an early answer may still show the old one.
  EXPECT_TRUE(eventually([&] {
    type(first->id, "size\n");
    channel->wait_for_text("size=");
    return channel->text().find("size=40 120") != std::string::npos;
  })) << channel->text();

  // A later request without the secure flag still gets a container; closing it removes the container.
  auto second = spawn(secure_request(std::nullopt));
  ASSERT_TRUE(second) << second.error().message;
  auto second_channel = watch(second->id);
  ASSERT_TRUE(second_channel->wait_for_text("ready>")) << second_channel->text();
  EXPECT_TRUE(container_exists(second->id));
  ASSERT_TRUE(close_pane(context_, second->id));
  EXPECT_TRUE(eventually([&] { return !container_exists(second->id); }));

  // The agent and then the container's shell end: the final status and the exit event follow.
  const std::size_t before_exit = channel->text().size();
  type(first->id, "exit 0\n");
  EXPECT_TRUE(eventually([&] { return channel->text().find("$ ", before_exit) != std::string::npos; }))
      << channel->text().substr(before_exit);
  type(first->id, "exit\n");
  auto exit = exit_payload(first->id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["exit_code"], 0);
  EXPECT_TRUE(app_->wait_for_status(first->id, "done"));
  EXPECT_TRUE(leaves_registry(first->id));
  EXPECT_TRUE(eventually([&] { return !container_exists(first->id); }));
}

class BareEngineWorkspace : public SecureWorkspaceTest {
 protected:
  BareEngineWorkspace() { with_image_ = false; }
};

TEST_F(BareEngineWorkspace, AFailedImageBuildEndsThePaneFailed) {
  auto pane = spawn(secure_request(true));
  // Spawning succeeds even without an image, since the build runs inside the pane; its failure
  // shows up later as text, exit code 1 and the failed status.
  ASSERT_TRUE(pane) << pane.error().message;
  auto channel = watch(pane->id);
  ASSERT_TRUE(channel->wait_for_text("Sandbox image build failed; the agent was not started.")) << channel->text();
  EXPECT_NE(channel->text().find("building the sandbox image"), std::string::npos);
  auto exit = exit_payload(pane->id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["exit_code"], 1);
  EXPECT_TRUE(app_->wait_for_status(pane->id, "failed"));
  EXPECT_FALSE(container_exists(pane->id));
}

}  // namespace
}  // namespace desktop
