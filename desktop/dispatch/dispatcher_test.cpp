/*
 * Checks the dispatcher end to end with small echo commands: which names it accepts, how arguments
 * are read and failures worded, which thread answers, and whether ordered calls keep their order.
 * The fixture registers the commands with their modes and keys, and `call` sends one invocation
 * and blocks until its responder has an answer. The ordering test bypasses `call` because it needs
 * many calls in flight at once; it reads the outcome from the global `arrivals`, which the command
 * bodies fill on the workers.
 */
#include "desktop/dispatch/dispatcher.h"

#include "desktop/dispatch/dispatch_test_support.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace desktop {
namespace {

using testing::RecordingResponder;

CommandResult echo_resize(CommandContext&, std::string pane_id, std::uint16_t rows, std::uint16_t cols) {
  return Json{{"pane", pane_id}, {"rows", rows}, {"cols", cols}};
}

CommandResult echo_optional(CommandContext&, std::optional<std::string> text, std::optional<bool> flag,
                            std::optional<TextMap> env) {
  // An argument that read as none goes back as JSON null, so the answer shows what the reader
  // produced.
  return Json{{"text", text ? Json(*text) : Json()},
              {"flag", flag ? Json(*flag) : Json()},
              {"env", env ? Json(*env) : Json()}};
}

CommandResult echo_numbers(CommandContext&, std::uint32_t position, std::int64_t after, std::uint64_t number) {
  return Json{position, after, number};
}

CommandResult echo_bytes(CommandContext&, Bytes data, std::vector<ImagePair> images) {
  return Json{{"data", data}, {"images", images.size()}};
}

CommandResult no_args(CommandContext&) { return Json("ok"); }

// Records the order in which calls took effect, per pane; an early call sleeps longer than a late one.
struct Arrivals {
  // Needed although each lane runs one task at a time: the lanes of two panes run side by side and
  // write the same map.
  std::mutex lock;
  std::map<std::string, std::vector<std::uint32_t>> by_pane;
};
// Global because commands are registered as plain function pointers, which cannot carry a
// reference to the fixture.
Arrivals arrivals;

CommandResult record_arrival(CommandContext&, std::string pane_id, std::uint32_t sequence) {
  // Sequence 6 sleeps 600 microseconds and sequence 7 not at all, so without a shared lane 7 could
  // overtake 6 on the second worker. The sleep comes before the lock; sleeping while holding it
  // would make the panes wait for each other.
  std::this_thread::sleep_for(std::chrono::microseconds((sequence % 7) * 100));
  std::lock_guard guard(arrivals.lock);
  arrivals.by_pane[pane_id].push_back(sequence);
  return Json(nullptr);
}

CommandResult fails(CommandContext&) { return core::fail("the command said no"); }

class DispatcherTest : public ::testing::Test {
 protected:
  // Two workers are the least that let two calls overlap; with one, the ordering test would pass
  // even without lanes.
  DispatcherTest() : runtime_(2, 2), state_(std::make_shared<AppState>()) {
    // Keys are matched to the function's parameters by position, after the command context, so
    // their order here must follow the signature.
    registry_.add("resize_pty", Mode::async, {"paneId", "rows", "cols"}, &echo_resize);
    registry_.add("optional_args", Mode::sync, {"text", "flag", "env"}, &echo_optional);
    registry_.add("numbers", Mode::sync, {"position", "afterMs", "number"}, &echo_numbers);
    registry_.add("bytes", Mode::sync, {"data", "imageData"}, &echo_bytes);
    // This command and `cwd` share one body and differ only in mode, which lets the thread test
    // compare the modes alone.
    registry_.add("list_workspaces", Mode::async, {}, &no_args);
    registry_.add("cwd", Mode::sync, {}, &no_args);
    registry_.add("fails", Mode::sync, {}, &fails);
    // The first key picks the lane: pane a gives `paneId="a"`. The command name is no part of it,
    // so `ordered` and `ordered_too` queue together for the same pane.
    registry_.add("ordered", Mode::async_ordered, {"paneId", "sequence"}, &record_arrival);
    registry_.add("ordered_too", Mode::async_ordered, {"paneId", "sequence"}, &record_arrival);
  }

  // Dispatches and waits for the answer; nullopt when the name was not handled.
  std::optional<std::shared_ptr<RecordingResponder>> call(const std::string& name, Json args) {
    auto responder = std::make_shared<RecordingResponder>();
    Dispatcher dispatcher(registry_, runtime_, state_);
    // The app handle is null and the channel resolver empty, which is enough because no command
    // registered here uses either.
    platform::Invocation invocation{name, std::move(args), "main", nullptr, responder, {}};
    // An unknown name is refused without an answer, so waiting on the responder would block
    // forever.
    if (!dispatcher.dispatch(std::move(invocation))) return std::nullopt;
    // The dispatcher is local and a queued body reads the runtime and state through it, so this
    // wait must come before the return.
    responder->wait();
    return responder;
  }

  Runtime runtime_;
  std::shared_ptr<AppState> state_;
  CommandRegistry registry_;
};

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  // Near misses of the registered `list_workspaces`: lookup is by the exact string, with no
  // trimming, case folding or prefix match.
  for (const char* name : {"List_workspaces", "list_workspaces ", "list", "", "LIST_WORKSPACES"}) {
    EXPECT_FALSE(call(name, Json::object()).has_value()) << "name: '" << name << "'";
  }
}

struct ArgumentCase {
  const char* command;
  Json args;
  const char* expected_error;  // null when the call succeeds
};

TEST_F(DispatcherTest, ArgumentsAreReadByTheirTypeTable) {
  // Integer limits are tried on both sides: 65536 and -1 fail as u16, 4294967295 passes as u32 and
  // 4294967296 does not. Where `paneId` is 7 and `rows` is "24", only `paneId` is reported,
  // because reading stops at the first failure. Undeclared keys are ignored, and a command without
  // keys accepts arguments that are not an object. The text from `fails` arrives without the
  // `invalid args` prefix, since that is added only to argument errors.
  const ArgumentCase cases[] = {
      {"resize_pty", {{"paneId", "p"}, {"rows", 24}, {"cols", 80}}, nullptr},
      {"resize_pty", {{"paneId", "p"}, {"cols", 80}},
       "invalid args `rows` for command `resize_pty`: command resize_pty missing required key rows"},
      {"resize_pty", {{"paneid", "p"}, {"rows", 24}, {"cols", 80}},
       "invalid args `paneId` for command `resize_pty`: command resize_pty missing required key paneId"},
      {"resize_pty", {{"paneId", "p"}, {"rows", 65536}, {"cols", 80}},
       "invalid args `rows` for command `resize_pty`: invalid value: integer `65536`, expected u16"},
      {"resize_pty", {{"paneId", "p"}, {"rows", -1}, {"cols", 80}},
       "invalid args `rows` for command `resize_pty`: invalid value: integer `-1`, expected u16"},
      {"resize_pty", {{"paneId", "p"}, {"rows", 2.5}, {"cols", 80}},
       "invalid args `rows` for command `resize_pty`: invalid type: floating point `2.5`, expected u16"},
      {"resize_pty", {{"paneId", nullptr}, {"rows", 1}, {"cols", 80}},
       "invalid args `paneId` for command `resize_pty`: invalid type: null, expected a string"},
      {"resize_pty", {{"paneId", 7}, {"rows", "24"}, {"cols", 80}},
       "invalid args `paneId` for command `resize_pty`: invalid type: integer `7`, expected a string"},
      {"numbers", {{"position", 4294967295u}, {"afterMs", -5}, {"number", 18446744073709551615u}}, nullptr},
      {"numbers", {{"position", -1}, {"afterMs", 0}, {"number", 0}},
       "invalid args `position` for command `numbers`: invalid value: integer `-1`, expected u32"},
      {"numbers", {{"position", 4294967296u}, {"afterMs", 0}, {"number", 0}},
       "invalid args `position` for command `numbers`: invalid value: integer `4294967296`, expected u32"},
      {"bytes", {{"data", {0, 255}}, {"imageData", Json::array({Json::array({Json::array({1}), "png"})})}}, nullptr},
      {"bytes", {{"data", {0, 256}}, {"imageData", Json::array()}},
       "invalid args `data` for command `bytes`: invalid value: integer `256`, expected u8"},
      {"bytes", {{"data", Json::array()}, {"imageData", Json::array({Json::array({"png"})})}},
       "invalid args `imageData` for command `bytes`: invalid type: sequence, expected a tuple of size 2"},
      {"optional_args", {{"env", {{"A", 1}}}},
       "invalid args `env` for command `optional_args`: invalid type: integer `1`, expected a string"},
      {"list_workspaces", {{"anything", 1}}, nullptr},
      {"cwd", "not an object", nullptr},
      {"fails", Json::object(), "the command said no"},
  };
  for (const ArgumentCase& c : cases) {
    auto responder = call(c.command, c.args);
    ASSERT_TRUE(responder.has_value()) << c.command;
    if (c.expected_error == nullptr) {
      EXPECT_FALSE((*responder)->error.has_value()) << c.args.dump() << ": " << (*responder)->error.value_or("");
    } else {
      // The placeholder makes a call that wrongly succeeded show up as a readable mismatch.
      EXPECT_EQ((*responder)->error.value_or("<resolved>"), c.expected_error) << c.args.dump();
    }
  }
}

TEST_F(DispatcherTest, NullAndMissingOptionalArgumentsReadAlike) {
  // A missing key gets its none from `read_arg`, a null one from the optional reader; the two
  // paths must agree.
  auto missing = call("optional_args", Json::object());
  auto nulls = call("optional_args", {{"text", nullptr}, {"flag", nullptr}, {"env", nullptr}});
  ASSERT_TRUE(missing && nulls);
  EXPECT_EQ((*missing)->value, (*nulls)->value);
  EXPECT_EQ((*missing)->value, (Json{{"text", nullptr}, {"flag", nullptr}, {"env", nullptr}}));
}

TEST_F(DispatcherTest, SyncCommandsRunOnTheCallingThreadAsyncOnesOffIt) {
  auto sync = call("cwd", Json::object());
  auto async = call("list_workspaces", Json::object());
  ASSERT_TRUE(sync && async);
  // The responder notes the thread that answers. No body here hands over a blocking job, so that
  // is also the thread that ran the body.
  EXPECT_EQ((*sync)->thread, std::this_thread::get_id());
  EXPECT_NE((*async)->thread, std::this_thread::get_id());
}

// Two ordered commands of one pane (as keystrokes and resizes are) alternate and still take effect in order.
TEST_F(DispatcherTest, OrderedCallsOfOnePaneTakeEffectInArrivalOrder) {
  // One thread dispatches everything, so arrival order is simply the order of this loop. Using
  // `call` would wait for each answer and leave nothing to reorder.
  Dispatcher dispatcher(registry_, runtime_, state_);
  std::vector<std::shared_ptr<RecordingResponder>> responders;
  constexpr std::uint32_t kCalls = 120;
  for (std::uint32_t sequence = 0; sequence < kCalls; ++sequence) {
    for (const char* pane : {"a", "b"}) {
      auto responder = std::make_shared<RecordingResponder>();
      responders.push_back(responder);
      ASSERT_TRUE(dispatcher.dispatch(platform::Invocation{
          sequence % 2 == 0 ? "ordered" : "ordered_too", Json{{"paneId", pane}, {"sequence", sequence}}, "main",
          nullptr, responder, {}}));
    }
  }
  // A body records its sequence before its answer is sent, so once all 240 responders have settled
  // both lists are complete.
  for (auto& responder : responders) responder->wait();
  std::vector<std::uint32_t> expected(kCalls);
  for (std::uint32_t i = 0; i < kCalls; ++i) expected[i] = i;
  std::lock_guard guard(arrivals.lock);
  EXPECT_EQ(arrivals.by_pane["a"], expected);
  EXPECT_EQ(arrivals.by_pane["b"], expected);
}

}  // namespace
}  // namespace desktop
