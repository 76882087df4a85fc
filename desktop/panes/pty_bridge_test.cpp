/*
 * Runs real shells and agents in pseudo-terminals and checks what the output task makes of their
 * bytes. Most tests start a pane through the fixture, type lines into it, then wait for text on a
 * recording channel or for an event recorded by the app. The ring, the subscriber list and the
 * process are inspected through the pane's registry entry, which disappears once the pane has
 * exited, so tests that need its parts later take them beforehand. One test skips the pane
 * commands and feeds a prepared queue straight to the task, because batch sizes depend on what is
 * already waiting.
 */
#include "desktop/panes/pty_bridge.h"

#include <gtest/gtest.h>

#include "desktop/dispatch/dispatch_test_support.h"
#include "desktop/panes/pane_commands.h"
#include "desktop/panes/pane_test_support.h"

namespace desktop {
namespace {

using namespace std::chrono_literals;
using testing::RecordingChannel;

class OutputRoadTest : public testing::PaneTest {
 protected:
  // For the "echo" agent this returns only after "ready" has appeared, so a test may type at once.
  // The temporary channel asks for replay because "ready" may have been printed before it
  // subscribed, and it leaves again so that tests start without an extra subscriber.
  PaneInfo start(std::vector<std::string> args, OutputTimings timings = testing::short_timings()) {
    const bool echo = !args.empty() && args[0] == "echo";
    auto info = spawn(request(std::move(args)), timings);
    EXPECT_TRUE(info) << (info ? "" : info.error().message);
    if (info && echo) {
      // Typed too early, a line reaches the login shell instead of the agent.
      auto watcher = std::make_shared<RecordingChannel>(99);
      EXPECT_TRUE(subscribe_pane_output(context_, info->id, watcher, true));
      EXPECT_TRUE(watcher->wait_for_text("ready"));
      EXPECT_TRUE(unsubscribe_pane_output(context_, info->id, 99));
    }
    // A failed spawn has already been recorded by the EXPECT above; the empty PaneInfo lets the
    // test run on to its own failures instead of reading a missing value.
    return info.value_or(PaneInfo{});
  }
  // A failed ASSERT here leaves only this helper, so the calling test still goes on to its next
  // line.
  void type(const std::string& pane_id, const std::string& text) {
    ASSERT_TRUE(testing::settle(send_input(context_, pane_id, Bytes(text.begin(), text.end()))));
  }
  // Status names in the order they were emitted, repeats included, so comparing the whole list
  // also catches an event too many.
  std::vector<std::string> statuses(const std::string& pane_id) {
    std::vector<std::string> names;
    for (const auto& e : app_->events_named(status_event_name(pane_id))) names.push_back(e.payload["status"]);
    return names;
  }
};

TEST_F(OutputRoadTest, LastBytesBeforeTheExitReachRingAndSubscribersThenStatusExitAndRemoval) {
  auto pane = start({"echo"});
  auto early = std::make_shared<RecordingChannel>(1);
  ASSERT_TRUE(subscribe_pane_output(context_, pane.id, early, true));
  ASSERT_TRUE(early->wait_for_text("ready"));
  // Taken while the pane is still registered: the shared pointer keeps the ring readable after the
  // entry has been removed.
  auto output = entry(pane.id)->output;
  type(pane.id, "quit\n");
  ASSERT_TRUE(early->wait_for_text("bye"));
  // The shell prints and ends in one breath: nothing it printed may be lost.
  type(pane.id, "printf 'final-%s' bytes; exit 0\n");
  ASSERT_TRUE(app_->wait_for(exit_event_name(pane.id)));

  // The terminal also echoes the typed command, but that line contains 'final-%s' and not the
  // joined word, so a match proves that printf's own output arrived.
  EXPECT_NE(early->text().find("final-bytes"), std::string::npos) << early->text();
  std::string ring;
  {
    std::lock_guard lock(output->lock);
    auto snapshot = output->output.ring.snapshot_bytes();
    ring.assign(snapshot.begin(), snapshot.end());
  }
  EXPECT_NE(ring.find("final-bytes"), std::string::npos);
  EXPECT_EQ(early->text(), ring) << "the subscriber saw exactly what the ring kept";

  auto events = app_->all();
  // Must stop the test when it fails, since size() - 2 on a shorter list would wrap around to a
  // huge index.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].name, status_event_name(pane.id));
  EXPECT_EQ(events[events.size() - 2].payload, Json::parse(R"({"pane_id":")" + pane.id + R"(","status":"done"})"));
  EXPECT_EQ(events.back().name, exit_event_name(pane.id));
  EXPECT_EQ(events.back().payload, Json::parse(R"({"pane_id":")" + pane.id + R"(","exit_code":0})"));
  EXPECT_TRUE(leaves_registry(pane.id));
}

TEST_F(OutputRoadTest, ReplayGivesTheKeptBytesOnceThenLiveBatchesInOrder) {
  auto pane = start({"echo"});
  auto first = std::make_shared<RecordingChannel>(1);
  ASSERT_TRUE(subscribe_pane_output(context_, pane.id, first, true));
  for (int i = 0; i < 50; ++i) type(pane.id, "line-" + std::to_string(i) + "\n");
  ASSERT_TRUE(first->wait_for_text("got:line-49"));

  auto late = std::make_shared<RecordingChannel>(2);
  auto id = subscribe_pane_output(context_, pane.id, late, true);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 2);
  type(pane.id, "after\n");
  ASSERT_TRUE(late->wait_for_text("got:after"));
  ASSERT_TRUE(first->wait_for_text("got:after"));
  // Both channels were waited for above because each receives its messages separately. The texts
  // can only be equal while the ring still holds everything since the start, so the output typed
  // here has to stay small.
  EXPECT_EQ(late->text(), first->text()) << "replay plus live output is the whole stream, once";

  auto quiet = std::make_shared<RecordingChannel>(3);
  ASSERT_TRUE(subscribe_pane_output(context_, pane.id, quiet, false));
  EXPECT_TRUE(quiet->messages().empty()) << "without replay the first message is the next live batch";
}

TEST_F(OutputRoadTest, ABrokenSubscriberIsDroppedAndTheOthersStillReceive) {
  auto pane = start({"echo"});
  auto one = std::make_shared<RecordingChannel>(1), three = std::make_shared<RecordingChannel>(3);
  // The broken channel sits between two working ones, so dropping it must neither skip the one
  // after it nor change the order of the rest.
  auto broken = std::make_shared<RecordingChannel>(2, /*broken=*/true);
  // Without replay nothing is sent at subscription, so the broken channel first fails when the
  // output task delivers a live batch.
  for (auto& c : {one, broken, three}) ASSERT_TRUE(subscribe_pane_output(context_, pane.id, c, false));
  type(pane.id, "hello\n");
  ASSERT_TRUE(one->wait_for_text("got:hello"));
  ASSERT_TRUE(three->wait_for_text("got:hello"));
  auto output = entry(pane.id)->output;
  // The task may still be changing the subscriber list, so it is read under the cell's lock.
  std::lock_guard lock(output->lock);
  ASSERT_EQ(output->output.subscribers.size(), 2u);
  EXPECT_EQ(output->output.subscribers[0]->id(), 1u);
  EXPECT_EQ(output->output.subscribers[1]->id(), 3u);
}

TEST_F(OutputRoadTest, AWorkingAgentThatFallsSilentIsAwaitingInputAfterTheQuietTime) {
  auto pane = start({"echo"});
  type(pane.id, "{\"status\": \"working\"}\n");  // the echoed input line itself is a sentinel line
  ASSERT_TRUE(app_->wait_for_status(pane.id, "working"));
  const auto working_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(app_->wait_for_status(pane.id, "awaiting_input"));
  auto waited = std::chrono::steady_clock::now() - working_at;
  // The clock is read after the event has reached the test, later than the stamp from which the
  // quiet time counts. The measured wait can therefore fall short of 300 ms, and 50 ms are allowed
  // for that.
  EXPECT_GE(waited, 250ms) << "the quiet time is 300 ms in this test";
  EXPECT_EQ(statuses(pane.id), (std::vector<std::string>{"working", "awaiting_input"}));
}

TEST_F(OutputRoadTest, RepeatedWorkingReportsKeepThePaneWorkingWithOneEvent) {
  auto pane = start({"echo"});
  // Six reports 100 ms apart cover about 600 ms, twice the quiet time. If a repeated report did
  // not move the working stamp, awaiting_input would show up after about 300 ms, in the middle of
  // the loop.
  for (int i = 0; i < 6; ++i) {
    type(pane.id, "{status: working}\n");
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(statuses(pane.id), std::vector<std::string>{"working"});
  ASSERT_TRUE(app_->wait_for_status(pane.id, "awaiting_input"));
}

TEST_F(OutputRoadTest, AnAcknowledgedPaneIsNotTurnedBackByTheQuietRule) {
  auto pane = start({"echo"});
  type(pane.id, "{status: awaiting_input}\n");
  ASSERT_TRUE(app_->wait_for_status(pane.id, "awaiting_input"));
  ASSERT_TRUE(ack_pane_attention(context_, pane.id));
  ASSERT_TRUE(ack_pane_attention(context_, pane.id));
  EXPECT_EQ(statuses(pane.id), (std::vector<std::string>{"awaiting_input", "idle"})) << "the second ack emits nothing";
  // Each status differs from the one before it, so every report produces a new event to wait for.
  // An acknowledgement must leave all four alone; only awaiting_input turns into idle.
  for (const char* status : {"working", "blocked", "done", "failed"}) {
    type(pane.id, std::string("{status: ") + status + "}\n");
    ASSERT_TRUE(app_->wait_for_status(pane.id, status));
    auto before = statuses(pane.id).size();
    ASSERT_TRUE(ack_pane_attention(context_, pane.id));
    EXPECT_EQ(statuses(pane.id).size(), before) << status;
  }
}

TEST_F(OutputRoadTest, ThePaneFollowsItsKindsDetectorAndPassesInvalidBytesThroughUnchanged) {
  // For a codex pane the shell rules apply: the login shell's "$ " prompt after the agent ends waits.
  auto info = spawn(request({"print", "\\xff\\xfe raw\\n"}, "codex"));
  // The doubled backslashes pass the escapes to the agent as text, and it prints the real bytes
  // 0xFF and 0xFE, which can never occur in valid UTF-8.
  ASSERT_TRUE(info);
  ASSERT_TRUE(app_->wait_for_status(info->id, "awaiting_input"));
  auto channel = std::make_shared<RecordingChannel>(1);
  ASSERT_TRUE(subscribe_pane_output(context_, info->id, channel, true));
  ASSERT_TRUE(channel->wait_for_text(" raw"));
  EXPECT_NE(channel->text().find("\xff\xfe raw"), std::string::npos) << "subscribers get the bytes as printed";
  auto output = entry(info->id)->output;
  std::lock_guard lock(output->lock);
  auto ring = output->output.ring.snapshot_bytes();
  std::string text(ring.begin(), ring.end());
  EXPECT_NE(text.find("\xff\xfe raw"), std::string::npos) << "the ring keeps the bytes as printed";
}

TEST_F(OutputRoadTest, ChildrenThatExitAtOnceEndTheirPanesAndLeaveNoThreadBehind) {
  run_at(PaneClock::now(), [] {});  // the process-wide timer thread, started once
  // Counted only once the timer thread exists; that thread stays, and would otherwise look like
  // one left behind by a pane.
  const auto threads = pty::testing::stable_thread_count();
  const std::pair<const char*, std::string> cases[] = {{"/bin/true", "done"}, {"/bin/false", "failed"}};
  for (const auto& [shell, status] : cases) {
    // The login shell itself is replaced by a program that ends at once. The test calls spawn
    // directly because start() would wait for a "ready" that never comes.
    pty::testing::ScopedEnv login_shell("SHELL", std::string(shell));
    auto info = spawn(request({"echo"}));
    ASSERT_TRUE(info) << shell;
    ASSERT_TRUE(app_->wait_for(exit_event_name(info->id))) << shell;
    EXPECT_EQ(statuses(info->id).back(), status) << shell;
    EXPECT_TRUE(leaves_registry(info->id)) << shell;
  }
  EXPECT_TRUE(pty::testing::settles_at_threads(threads));
}

TEST_F(OutputRoadTest, QueuedChunksFormBatchesOfUpTo65536BytesPlusOneChunk) {
  // A real child for the handle; the queue is filled by the test before the task starts.
  pty::PtyCommand sleeper("/bin/sh");
  sleeper.args = {"-c", "sleep 30"};
  auto child = pty::spawn_pty_child(sleeper, 24, 80, std::nullopt, std::nullopt);
  ASSERT_TRUE(child);
  auto queue = std::make_shared<pty::OutputQueue>();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(queue->send(pty::Chunk(4096, 'a')).delivered);
  // The first 'b' chunk has 65000 % 4096 = 3560 bytes. After the first batch four 'a' chunks
  // remain: 16384 + 3560 + 11 * 4096 = 65000, just below the limit, so a twelfth full chunk still
  // joins. Three full chunks are left, 12288 bytes.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(queue->send(pty::Chunk(i == 0 ? 65000 % 4096 : 4096, 'b')).delivered);
  // Everything is queued and the sender closed before the task starts, so the batches depend on
  // chunk sizes alone and not on arrival times.
  queue->close_sender();

  auto entry = std::make_shared<PaneEntry>(PaneEntry{"w", "claude", std::nullopt, child->handle,
                                                     std::make_shared<StatusCell>(), std::make_shared<OutputCell>(), 24, 80});
  auto channel = std::make_shared<RecordingChannel>(1);
  // Added without the lock, which is fine only because no task is using the cell yet.
  entry->output->output.subscribers.push_back(channel);
  spawn_output_loop(runtime_, {app_, state_->panes, "batches", "claude", child->handle, entry->status, entry->output},
                    pty::OutputReceiver(queue), testing::short_timings());
  ASSERT_TRUE(channel->wait_for_text(std::string(1, 'b'), 1));
  // The sleeper would otherwise live for 30 seconds; its output never mattered, only its handle.
  child->handle.kill();
  ASSERT_TRUE(app_->wait_for(exit_event_name("batches")));

  // Each batch reaches a subscriber as one message, so the message sizes are the batch sizes.
  std::vector<std::size_t> sizes;
  for (const auto& message : channel->messages()) sizes.push_back(message.size());
  // Sixteen chunks of 4096 make 65536 and stop. The next batch reaches 65000 bytes, still short, so it
  // takes one more chunk: 69096. The rest follows.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{65536, 69096, 12288}));
}

TEST_F(OutputRoadTest, AChildThatClosesItsOutputButLivesOnIsEndedAndReportedFailed) {
  auto pane = start({"print", ""});
  // Read now because the entry is gone after the exit. The later "exec sleep" replaces the shell's
  // program but keeps its process id, so this one id is enough to check that nothing survives.
  const auto shell = static_cast<pid_t>(*entry(pane.id)->pty.pid());
  // The shell gives its terminal away and keeps running: the output closes without an exit.
  type(pane.id, "exec 0<&- 1>&- 2>&-; exec sleep 300\n");
  ASSERT_TRUE(app_->wait_for(exit_event_name(pane.id)));
  auto exit = app_->events_named(exit_event_name(pane.id)).back();
  // The child never exited by itself: this is the code assumed when the wait for an exit report
  // runs out.
  EXPECT_EQ(exit.payload["exit_code"], 1);
  EXPECT_EQ(statuses(pane.id).back(), "failed");
  EXPECT_TRUE(leaves_registry(pane.id));
  EXPECT_TRUE(pty::testing::all_gone(std::vector<pid_t>{shell})) << "the pane's child must not outlive it";
}

}  // namespace
}  // namespace desktop
