/*
 * Runs the pane commands against live child processes and a real store. A test starts a pane
 * through the fixture, subscribes a recording channel, waits for the text it expects, and then
 * checks the registry, the events or the process ids. The waits are needed because the child runs
 * on its own schedule, and a check made too early would race with it. The ids of started panes
 * gather in started_, the newest last.
 */
#include "desktop/panes/pane_commands.h"

#include <fstream>

#include <gtest/gtest.h>

#include "desktop/dispatch/dispatch_test_support.h"
#include "desktop/dispatch/dispatcher.h"
#include "desktop/panes/pane_popout.h"
#include "desktop/panes/pane_timers.h"
#include "desktop/panes/pane_test_support.h"
#include "desktop/workspaces/workspace_commands.h"

namespace desktop {
namespace {

using namespace std::chrono_literals;
using testing::RecordingChannel;

class PaneCommandsTest : public testing::PaneTest {
 protected:
  // An empty workspace name keeps the one that request() chose. A failed spawn is recorded as a
  // test failure but returns an empty PaneInfo, so the calling test runs on with an empty pane id.
  PaneInfo start(std::vector<std::string> args, std::string workspace = {}) {
    auto r = request(std::move(args));
    if (!workspace.empty()) r.workspace_id = workspace;
    auto info = spawn(r);
    EXPECT_TRUE(info) << (info ? "" : info.error().message);
    return info.value_or(PaneInfo{});
  }

  // Starts a pane whose child has descendants and returns five process ids: four read from the
  // file the child writes, and the pane's own process last. The file is read only after
  // "family-ready" was seen, since before that it may be incomplete. Its name carries the number
  // of panes started so far, so two families in one test get separate files.
  std::vector<pid_t> start_family(const std::string& workspace = {}) {
    auto pid_file = work_.path() / ("family-" + std::to_string(started_.size()));
    auto pane = start({"family", pid_file.string()}, workspace);
    auto channel = std::make_shared<RecordingChannel>(9);
    // Replay is on because the child may print its text before this subscription exists.
    EXPECT_TRUE(subscribe_pane_output(context_, pane.id, channel, true));
    EXPECT_TRUE(channel->wait_for_text("family-ready")) << channel->text();
    std::ifstream in(pid_file);
    std::vector<pid_t> pids;
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    EXPECT_EQ(pids.size(), 4u);
    pids.push_back(static_cast<pid_t>(*entry(pane.id)->pty.pid()));
    for (pid_t pid : pids) EXPECT_TRUE(pty::testing::alive(pid));
    return pids;
  }
};

TEST_F(PaneCommandsTest, UnknownPanesGetTheirAnswers) {
  auto channel = std::make_shared<RecordingChannel>(1);
  struct Case {
    const char* command;
    CommandResult result;
    std::optional<std::string> error;  // none: answers null
  };
  // The commands run while this table is being built, so the loop below only compares answers.
  // Entries without an error text must succeed with null.
  Case cases[] = {
      {"subscribe_pane_output", subscribe_pane_output(context_, "nope", channel, true), "pane not found"},
      {"send_input", testing::settle(send_input(context_, "nope", Bytes{'x'})), "pane not found"},
      {"resize_pty", resize_pty(context_, "nope", 24, 80), "pane not found"},
      {"unsubscribe_pane_output", unsubscribe_pane_output(context_, "nope", 1), std::nullopt},
      {"close_pane", close_pane(context_, "nope"), std::nullopt},
      {"ack_pane_attention", ack_pane_attention(context_, "nope"), std::nullopt},
  };
  for (auto& c : cases) {
    if (c.error) {
      ASSERT_FALSE(c.result) << c.command;
      EXPECT_EQ(c.result.error().message, *c.error) << c.command;
    } else {
      ASSERT_TRUE(c.result) << c.command;
      EXPECT_TRUE(c.result->is_null()) << c.command;
    }
  }
  // None of the calls above may have created an entry for the unknown id.
  auto listed = list_panes(context_);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, Json::array());
}

TEST_F(PaneCommandsTest, ResizeRaisesToTheMinimumAndRecordsTheSize) {
  auto pane = start({"size"});
  ASSERT_TRUE(resize_pty(context_, pane.id, 0, 10));
  auto listed = list_panes(context_);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0]["rows"], 4);
  EXPECT_EQ((*listed)[0]["cols"], 20);
  // 65535 is the largest value the 16-bit parameters can hold; it passes through unchanged, as
  // only a minimum is applied.
  ASSERT_TRUE(resize_pty(context_, pane.id, 65535, 65535));
  EXPECT_EQ(entry(pane.id)->rows, 65535);
}

TEST_F(PaneCommandsTest, AChannelSubscribedTwiceGetsEveryBatchTwiceAndOneUnsubscribeRemovesBoth) {
  auto pane = start({"echo"});
  auto channel = std::make_shared<RecordingChannel>(7);
  ASSERT_TRUE(subscribe_pane_output(context_, pane.id, channel, false));
  ASSERT_TRUE(subscribe_pane_output(context_, pane.id, channel, false));
  ASSERT_TRUE(testing::settle(send_input(context_, pane.id, Bytes{'a', '\n'})));
  // One line was typed, so a second occurrence can only come from the second subscription.
  EXPECT_TRUE(channel->wait_for_text("got:a", 2)) << "delivered twice";
  ASSERT_TRUE(unsubscribe_pane_output(context_, pane.id, 7));
  auto output = entry(pane.id)->output;  // looked up before its lock: the registry lock comes first
  // The pane is still running, so its subscriber list is read under the output lock.
  std::lock_guard lock(output->lock);
  EXPECT_TRUE(output->output.subscribers.empty());
}

TEST_F(PaneCommandsTest, AReplayThatCannotBeSentFailsAndRegistersNothing) {
  auto pane = start({"echo"});
  auto watcher = std::make_shared<RecordingChannel>(1);
  ASSERT_TRUE(subscribe_pane_output(context_, pane.id, watcher, true));
  // Once "ready" has arrived the ring holds bytes. With an empty ring the replay would send
  // nothing, and the broken channel would be accepted instead of refused.
  ASSERT_TRUE(watcher->wait_for_text("ready"));
  auto broken = std::make_shared<RecordingChannel>(2, /*broken=*/true);
  auto refused = subscribe_pane_output(context_, pane.id, broken, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "failed to send the pane's output: the channel is closed");
  auto output = entry(pane.id)->output;
  std::lock_guard lock(output->lock);
  // The one subscriber left is the watcher.
  EXPECT_EQ(output->output.subscribers.size(), 1u);
}

TEST_F(PaneCommandsTest, CloseEndsTheAgentAndEverythingItStartedAndTheEventsStillCome) {
  auto family = start_family();
  auto pane_id = started_.back();
  // The row is written directly, so that closing the pane has saved output to delete.
  core::WorkspaceManager(*state_->pool).save_pane_buffer(pane_id, workspace_id_, core::sqlite::Blob{'x'}, 1);
  ASSERT_TRUE(close_pane(context_, pane_id));
  EXPECT_FALSE(registered(pane_id));
  EXPECT_TRUE(pty::testing::all_gone(family)) << "a grandchild outlived its pane";
  // The exit event comes from the ending process, after the pane has left the registry, so it must
  // be waited for.
  ASSERT_TRUE(app_->wait_for(exit_event_name(pane_id)));
  EXPECT_EQ(app_->events_named(exit_event_name(pane_id)).back().payload["exit_code"], 1);
  auto saved = core::WorkspaceManager(*state_->pool).load_pane_buffer(pane_id);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->has_value()) << "the saved output goes with the pane";
  ASSERT_TRUE(close_pane(context_, pane_id)) << "closing twice answers null";
}

TEST_F(PaneCommandsTest, DeletingAWorkspaceEndsItsPanesOnly) {
  auto other = core::WorkspaceManager(*state_->pool).create("other", work_.path().string(), std::nullopt)->id;
  auto doomed = start_family();
  // Read before the next start(), which would make the surviving pane the last one in started_.
  auto doomed_id = started_.back();
  auto kept = start({"echo"}, other);
  ASSERT_TRUE(delete_workspace(context_, workspace_id_));
  EXPECT_TRUE(pty::testing::all_gone(doomed));
  EXPECT_FALSE(registered(doomed_id));
  EXPECT_TRUE(registered(kept.id));
  ASSERT_TRUE(app_->wait_for(exit_event_name(doomed_id)));
}

TEST_F(PaneCommandsTest, SpawnAndCloseLeaveNoThreadOrProcessBehind) {
  // The process-wide timer thread starts with the first deadline any pane sets.
  run_at(PaneClock::now(), [] {});
  // The baseline is taken with the timer thread already running; otherwise that thread would count
  // as one left behind by a pane.
  const auto threads = pty::testing::stable_thread_count();
  std::vector<pid_t> pids;
  for (int i = 0; i < 5; ++i) {
    auto pane = start({"echo"});
    pids.push_back(static_cast<pid_t>(*entry(pane.id)->pty.pid()));
    ASSERT_TRUE(close_pane(context_, pane.id));
    // Waiting for the exit event in each round lets one pane finish before the next starts. One
    // thread left per pane would add up to five over the baseline.
    ASSERT_TRUE(app_->wait_for(exit_event_name(pane.id)));
  }
  EXPECT_TRUE(pty::testing::all_gone(pids));
  EXPECT_TRUE(pty::testing::settles_at_threads(threads));
}

TEST_F(PaneCommandsTest, InputGoesThroughTheBlockingPoolAndEmptyInputWritesNothing) {
  auto pane = start({"echo"});
  auto channel = std::make_shared<RecordingChannel>(1);
  ASSERT_TRUE(subscribe_pane_output(context_, pane.id, channel, true));
  ASSERT_TRUE(channel->wait_for_text("ready"));
  // Empty input to a live pane settles as a success, unlike input to an unknown one.
  ASSERT_TRUE(testing::settle(send_input(context_, pane.id, Bytes{})));
  // The two bytes C3 A9 are one UTF-8 character; they must come back together and unchanged.
  std::string text = "h\xC3\xA9llo\n";
  ASSERT_TRUE(testing::settle(send_input(context_, pane.id, Bytes(text.begin(), text.end()))));
  EXPECT_TRUE(channel->wait_for_text("got:h\xC3\xA9llo"));
}

TEST_F(PaneCommandsTest, APopOutWindowClosingAnnouncesOnlyALivePane) {
  auto pane = start({"echo"});
  // Neither id belongs to a live pane, so neither call may emit an event. The calls run directly
  // on this thread, which is why the check below needs no wait, while the task started after it
  // does.
  for (const std::string& id : {std::string("not-live"), std::string("")}) {
    announce_popout_closed(*app_, *state_->panes, id);
  }
  EXPECT_TRUE(app_->events_named("pane-popout-closed").empty());
  spawn_popout_closed_task(runtime_, app_, state_->panes, pane.id);
  ASSERT_TRUE(app_->wait_for("pane-popout-closed"));
  EXPECT_EQ(app_->events_named("pane-popout-closed")[0].payload,
            Json::parse(R"({"action":"return","paneId":")" + pane.id + R"(","workspaceId":")" + workspace_id_ + "\"}"));
}

TEST_F(PaneCommandsTest, TheCommandsAreRegisteredUnderTheirNamesAndKeys) {
  CommandRegistry registry;
  register_pane_commands(registry);
  for (const char* name : {"spawn_pane", "subscribe_pane_output", "unsubscribe_pane_output", "list_panes", "close_pane",
                           "ack_pane_attention"}) {
    ASSERT_NE(registry.find(name), nullptr) << name;
    EXPECT_EQ(registry.find(name)->mode, Mode::async) << name;
  }
  // Typing and resizing keep their order per pane.
  for (const char* name : {"send_input", "resize_pty"}) {
    ASSERT_NE(registry.find(name), nullptr) << name;
    EXPECT_EQ(registry.find(name)->mode, Mode::async_ordered) << name;
  }
  // Goes through the registered body with named JSON arguments, which also checks the key list
  // given at registration. agentName, graphEnabled and setupRepo are left out and secure is null,
  // so the command must accept both forms for optional values.
  Json args = {{"workspaceId", workspace_id_}, {"cmd", "claude"}, {"args", {"echo"}}, {"cwd", work_.path().string()},
               {"rows", 30}, {"cols", 100}, {"paneId", "via-dispatch"}, {"env", {{"A", "b"}}}, {"secure", nullptr}};
  ArgSource source{args};
  auto answer = testing::settle(registry.find("spawn_pane")->body(context_, source));
  ASSERT_TRUE(answer) << answer.error().message;
  // This pane wasn't started by start(), so its id is added to the list by hand.
  started_.push_back("via-dispatch");
  EXPECT_EQ((*answer)["id"], "via-dispatch");
  EXPECT_EQ((*answer)["rows"], 30);

  // 70000 doesn't fit in 16 bits, where 65535 is the most, so the call must be refused with an
  // error that names the key, not wrapped to 4464 rows.
  Json bad = {{"workspaceId", workspace_id_}, {"cmd", "claude"}, {"args", Json::array()}, {"rows", 70000}, {"cols", 80}};
  ArgSource bad_source{bad};
  auto refused = testing::settle(registry.find("spawn_pane")->body(context_, bad_source));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("rows"), std::string::npos) << refused.error().message;
}

}  // namespace
}  // namespace desktop
