/*
 * Drives a HookWatcher against a file in a temporary folder and checks which events reach the app.
 * Most tests call open_at_end() once to fix the starting point, append lines and then call pass()
 * by hand, so the results do not depend on timing. The fixture builds on PaneTest, whose app_
 * records the events and whose state_ holds the panes that the lines name. Events add up over a
 * test, so the expected counts are running totals. One test starts the watcher's thread instead,
 * and the last one plays hook statuses against the pane's own status detector.
 */
#include "desktop/hooks/hook_watcher.h"

#include <fstream>

#include <gtest/gtest.h>

#include "desktop/dispatch/dispatch_test_support.h"
#include "desktop/panes/pane_commands.h"
#include "desktop/panes/pane_test_support.h"

namespace desktop::hooks {
namespace {

using namespace std::chrono_literals;

void append(const std::filesystem::path& path, std::string_view text) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next pass. A missing file is created, a missing folder is not.
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Neither argument is escaped, so both must be free of quotes and backslashes.
std::string line(const std::string& pane_id, std::string_view event) {
  return R"({"time":1700000000,"agent":"claude","event":")" + std::string(event) + R"(","pane_id":")" + pane_id +
         "\"}\n";
}

class HookWatcherTest : public testing::PaneTest {
 protected:
  // Appending nothing still creates the file, so the tests that skip start() have one to open.
  HookWatcherTest() { append(file_, ""); }

  std::string live_pane() {
    auto info = spawn(request({"echo"}));
    // A failed spawn is recorded without ending the test, because ASSERT cannot be used in a
    // function that returns a value; the caller then goes on with an empty id.
    EXPECT_TRUE(info) << (info ? "" : info.error().message);
    return info ? info->id : "";
  }
  std::size_t hook_events() { return app_->events_named("hook://event").size(); }
  // Lists the pane's announced statuses, oldest first. Tests that call back() on the list need at
  // least one announcement before it.
  std::vector<std::string> statuses(const std::string& pane_id) {
    std::vector<std::string> names;
    for (const auto& e : app_->events_named(status_event_name(pane_id))) names.push_back(e.payload["status"]);
    return names;
  }

  // The order of these three matters: file_ is built from dir_, and watcher_ from file_.
  pty::testing::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "hooks.jsonl";
  HookWatcher watcher_{app_, state_->panes, file_};
};

TEST_F(HookWatcherTest, LinesSetStatusesAndAreForwarded) {
  const std::string pane = live_pane();
  append(file_, line(pane, "UserPromptSubmit"));  // before the start: never replayed
  watcher_.open_at_end();
  EXPECT_EQ(watcher_.pass().lines, 0u);
  EXPECT_EQ(hook_events(), 0u);

  append(file_, line(pane, "Notification"));
  watcher_.pass();
  // The second Notification repeats the pane's current status, so it adds a forwarded event but no
  // status event.
  append(file_, line(pane, "Notification"));
  watcher_.pass();
  EXPECT_EQ(statuses(pane), std::vector<std::string>{"awaiting_input"}) << "the same status is announced once";
  ASSERT_EQ(hook_events(), 2u);
  EXPECT_EQ(app_->events_named("hook://event")[0].payload.dump(),
            R"({"time":1700000000,"agent":"claude","event":"Notification","pane_id":")" + pane + "\"}")
      << "forwarded as it stood in the file";

  // One line names an unknown pane, the other an event that sets no status. Both count as
  // unmatched and are still forwarded, which takes the total from 2 to 4.
  append(file_, line("no-such-pane", "Stop") + line(pane, "PreToolUse"));
  auto counts = watcher_.pass();
  EXPECT_EQ(counts.unmatched, 2u);
  EXPECT_EQ(hook_events(), 4u);
  EXPECT_EQ(statuses(pane).size(), 1u);

  // Each expected status differs from the one before it, starting from awaiting_input, so back()
  // cannot pass on a leftover announcement.
  for (auto [event, status] : {std::pair{"UserPromptSubmit", "working"}, {"Stop", "idle"},
                               {"Notification", "awaiting_input"}, {"SessionStart", "idle"}}) {
    append(file_, line(pane, event));
    watcher_.pass();
    EXPECT_EQ(statuses(pane).back(), status) << event;
  }
}

TEST_F(HookWatcherTest, BadLinesAreSkippedAndCountedAndTheNextLinesHandled) {
  const std::string pane = live_pane();
  watcher_.open_at_end();
  // 65 levels, one more than kHookNestingLimit allows.
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  // Six bad lines: plain text, an empty line, blanks, a broken UTF-8 sequence, the deep array and
  // a line longer than the 65536 bytes of kHookLineLimit.
  const std::string bad = "not json\n\n   \n\xC3\x28\n" + deep + "\n" + "{\"a\":\"" + std::string(70000, 'x') + "\"}\n";
  // Valid JSON whose pane_id or event is not text, so the lines count as unmatched and not as bad.
  const std::string odd = R"({"event":"Stop","pane_id":7})" "\n" R"({"event":["Stop"],"pane_id":")" + pane + "\"}\n";
  append(file_, bad + odd + line(pane, "Notification"));
  auto counts = watcher_.pass();
  EXPECT_EQ(counts.bad, 6u);
  EXPECT_EQ(counts.unmatched, 2u);
  EXPECT_EQ(statuses(pane), std::vector<std::string>{"awaiting_input"});
  EXPECT_EQ(hook_events(), 3u) << "the two odd lines parse and are forwarded";

  // An over-long line still being written is skipped whole, across passes.
  append(file_, std::string(70000, 'y'));
  EXPECT_EQ(watcher_.pass().bad, 1u);
  // The ten bytes and their newline finish the line already counted in the pass before, so bad is
  // 0 here and the Stop after it is handled.
  append(file_, std::string(10, 'y') + "\n" + line(pane, "Stop"));
  counts = watcher_.pass();
  EXPECT_EQ(counts.bad, 0u);
  EXPECT_EQ(statuses(pane).back(), "idle");
}

TEST_F(HookWatcherTest, ALineWrittenInTwoPiecesIsHandledOnceWhole) {
  const std::string pane = live_pane();
  watcher_.open_at_end();
  const std::string whole = line(pane, "Notification");
  // The first 20 bytes hold no newline, so the pass must leave them for later.
  append(file_, whole.substr(0, 20));
  EXPECT_EQ(watcher_.pass().lines, 0u);
  append(file_, whole.substr(20));
  EXPECT_EQ(watcher_.pass().lines, 1u);
  EXPECT_EQ(watcher_.pass().lines, 0u);
  EXPECT_EQ(hook_events(), 1u);
  EXPECT_EQ(statuses(pane), std::vector<std::string>{"awaiting_input"});
}

// Each line of every file the path names is handled exactly once, however the file is changed.
TEST_F(HookWatcherTest, RotationReplacementTruncationAndDeletionLoseNoLine) {
  const std::string pane = live_pane();
  // Two lines put the starting offset beyond the single line written after the truncation below,
  // so the file is then shorter than the offset.
  append(file_, line(pane, "Stop") + line(pane, "Stop"));
  watcher_.open_at_end();
  auto forwarded = [&] { return hook_events(); };

  // Truncated to nothing: the next line is read from the start.
  std::filesystem::resize_file(file_, 0);
  append(file_, line(pane, "SessionStart"));
  watcher_.pass();
  EXPECT_EQ(forwarded(), 1u);

  // Truncated and regrown past the old offset between two passes.
  const auto offset = std::filesystem::file_size(file_);
  std::filesystem::resize_file(file_, 0);
  // Two lines where one had been read: the file is now longer than the old offset, so its size
  // alone does not show the truncation.
  append(file_, line(pane, "Notification") + line(pane, "UserPromptSubmit"));
  ASSERT_GT(std::filesystem::file_size(file_), offset);
  EXPECT_EQ(watcher_.pass().lines, 2u);
  EXPECT_EQ(forwarded(), 3u);

  // Rotated: the old file's last lines, then the new file from its start.
  std::filesystem::rename(file_, dir_.path() / "hooks.jsonl.1");
  // Written after the rename, as by a hook that still had the old file open. Stop must be applied
  // before the new file's Notification.
  append(dir_.path() / "hooks.jsonl.1", line(pane, "Stop"));
  append(file_, line(pane, "Notification"));
  EXPECT_EQ(watcher_.pass().lines, 2u);
  EXPECT_EQ(statuses(pane).back(), "awaiting_input") << "the old file's line came first";
  EXPECT_EQ(forwarded(), 5u);

  // Replaced by a longer file: read from its start.
  const auto replacement = dir_.path() / "replacement";
  // Three lines make the replacement longer than the one line read so far, so a watcher that kept
  // its offset would miss the first of them.
  append(replacement, line(pane, "Stop") + line(pane, "Stop") + line(pane, "Stop"));
  std::filesystem::rename(replacement, file_);
  EXPECT_EQ(watcher_.pass().lines, 3u);
  EXPECT_EQ(forwarded(), 8u);

  // Deleted: nothing to read until a hook appends again, and then from the start.
  std::filesystem::remove(file_);
  EXPECT_EQ(watcher_.pass().lines, 0u);
  append(file_, line(pane, "UserPromptSubmit") + line(pane, "Notification") + line(pane, "Stop") +
                    line(pane, "Stop"));
  EXPECT_EQ(watcher_.pass().lines, 4u);
  EXPECT_EQ(forwarded(), 12u);
  EXPECT_EQ(watcher_.pass().lines, 0u);
}

TEST_F(HookWatcherTest, APassForwardsAtMostAThousandLinesWhileStatusesFollowEveryLine) {
  const std::string pane = live_pane();
  watcher_.open_at_end();
  std::string burst;
  for (int i = 0; i < 1200; ++i) burst += line(pane, i % 2 == 0 ? "Stop" : "UserPromptSubmit");
  burst += line(pane, "Notification");
  append(file_, burst);
  auto counts = watcher_.pass();
  EXPECT_EQ(counts.lines, 1201u);
  EXPECT_EQ(counts.unforwarded, 201u);
  EXPECT_EQ(hook_events(), 1000u);
  EXPECT_EQ(statuses(pane).back(), "awaiting_input");
}

TEST_F(HookWatcherTest, TheRunningWatcherFollowsTheFileOnItsInterval) {
  const std::string pane = live_pane();
  // The folder "new" does not exist yet, so start() has to create it as well. The 50 ms interval
  // replaces the default of 800 ms to keep the wait short.
  HookWatcher running(app_, state_->panes, dir_.path() / "new/hooks.jsonl", 50ms);
  running.start();
  ASSERT_TRUE(std::filesystem::exists(dir_.path() / "new/hooks.jsonl")) << "created at the start";
  // Appended after start() has returned, since lines already in the file at that point would be
  // passed over.
  append(dir_.path() / "new/hooks.jsonl", line(pane, "Notification"));
  EXPECT_TRUE(app_->wait_for_status(pane, "awaiting_input"));
  EXPECT_TRUE(app_->wait_for("hook://event"));
}

constexpr std::string_view kWorking = "{status: working}\n";

// A hook's working stays while the pane is silent, though the detector reported working just before.
TEST_F(HookWatcherTest, HookStatusWinsOverTheQuietRule) {
  const std::string pane = live_pane();
  watcher_.open_at_end();
  ASSERT_TRUE(desktop::testing::settle(send_input(context_, pane, Bytes(kWorking.begin(), kWorking.end()))));
  // The detector's report has to arrive first, so that the hook's status is the later of the two.
  ASSERT_TRUE(app_->wait_for_status(pane, "working"));
  append(file_, line(pane, "UserPromptSubmit"));
  watcher_.pass();
  std::this_thread::sleep_for(800ms);  // the quiet time is 300 ms here
  // The hook's working equals the current status and adds no event. A quiet rule still in force
  // would have added awaiting_input during the sleep.
  EXPECT_EQ(statuses(pane), std::vector<std::string>{"working"});

  // Once the detector reports working again, the quiet rule is its own again.
  ASSERT_TRUE(desktop::testing::settle(send_input(context_, pane, Bytes(kWorking.begin(), kWorking.end()))));
  EXPECT_TRUE(app_->wait_for_status(pane, "awaiting_input"));
}

}  // namespace
}  // namespace desktop::hooks
