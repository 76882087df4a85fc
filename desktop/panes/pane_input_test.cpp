#include "desktop/panes/pane_input.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/dispatch/dispatch_test_support.h"
#include "desktop/panes/pane_commands.h"
#include "desktop/panes/pane_registry.h"

namespace desktop {
namespace {

using namespace std::chrono_literals;
using testing::RecordingResponder;

CommandResult answer_at_once(CommandContext&) { return Json("ok"); }

// Terminals whose program does not read for its first two seconds, so a large write into them stalls.
class StalledPaneTest : public ::testing::Test {
 protected:
  StalledPaneTest() {
    register_pane_commands(registry_);
    registry_.add("unrelated", Mode::async, {}, &answer_at_once);
  }

  ~StalledPaneTest() override {
    for (const auto& pty : ptys_) pty.kill();
  }

  std::string start_deaf_pane() {
    pty::PtyCommand command("/bin/sh");
    command.args = {"-c", "stty raw -echo; sleep 2; exec cat >/dev/null"};
    auto spawned = pty::spawn_pty_child(command, 24, 80, std::nullopt, std::nullopt);
    EXPECT_TRUE(spawned) << spawned.error().message;
    std::string id = "deaf-" + std::to_string(ptys_.size());
    auto entry = std::make_shared<PaneEntry>(PaneEntry{"w", "claude", std::nullopt, spawned->handle,
                                                       std::make_shared<StatusCell>(),
                                                       std::make_shared<OutputCell>(), 24, 80});
    state_->panes->insert_unique(id, entry);
    ptys_.push_back(spawned->handle);
    outputs_.push_back(std::move(spawned->output));
    return id;
  }

  std::shared_ptr<RecordingResponder> call(const std::string& name, Json args) {
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_TRUE(dispatcher_.dispatch(platform::Invocation{name, std::move(args), "main", nullptr, responder, {}}));
    return responder;
  }

  Runtime runtime_{2, 2};
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>(AppState{nullptr, std::make_shared<PaneRegistry>(), nullptr, {}});
  CommandRegistry registry_;
  Dispatcher dispatcher_{registry_, runtime_, state_};
  std::vector<pty::PtyHandle> ptys_;
  std::vector<pty::OutputReceiver> outputs_;
};

TEST_F(StalledPaneTest, StalledWritesLeaveTheWorkersFree) {
  const Json flood(std::vector<std::uint8_t>(1 << 20, 'x'));
  std::vector<std::shared_ptr<RecordingResponder>> writes;
  for (int i = 0; i < 2; ++i) writes.push_back(call("send_input", {{"paneId", start_deaf_pane()}, {"data", flood}}));
  std::this_thread::sleep_for(200ms);  // both writes are now stuck in their terminals

  // Five unrelated calls while the writes are stuck. A held worker would keep each waiting until the
  // terminals read again (about 1.8 s); the fastest shows the true cost, the slowest that none waited,
  // even when the machine is busy enough to delay a thread now and then.
  auto fastest = std::chrono::steady_clock::duration::max();
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 5; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    auto unrelated = call("unrelated", Json::object());
    unrelated->wait();
    const auto latency = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(unrelated->value, Json("ok"));
    fastest = std::min(fastest, latency);
    slowest = std::max(slowest, latency);
  }
  std::printf("stalled_writes_unrelated_latency: %.2f ms\n",
              std::chrono::duration<double, std::milli>(fastest).count());
  std::fflush(stdout);
  EXPECT_LT(fastest, 50ms);
  EXPECT_LT(slowest, 1s) << "a call waited for the stalled writes";

  for (auto& write : writes) {
    write->wait();  // the terminals read again and take every byte
    EXPECT_FALSE(write->error.has_value()) << *write->error;
  }
}

}  // namespace
}  // namespace desktop
