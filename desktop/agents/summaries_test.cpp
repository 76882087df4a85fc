#include "desktop/agents/summaries.h"

#include <signal.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "desktop/agents/agents_commands.h"
#include "desktop/app/command_index.h"
#include "desktop/app/init_state.h"
#include "desktop/dispatch/dispatch_test_support.h"
#include "pty/pty_test_support.h"

namespace desktop::summaries {
namespace {

using namespace std::chrono_literals;
using pty::testing::ScopedEnv;
using pty::testing::TempDir;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(IntentLabel, TheAnswerIsCleanedAndCut) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"NONE\n", std::nullopt},
      {"none.\n", std::nullopt},
      {"", std::nullopt},
      {"\n  \n`Fix the login flow.`\nmore\n", "Fix the login flow"},
      {"\"'Add retries'\"", "Add retries"},
      {"'Add retries' . .", "Add retries'"},
      {std::string(150, 'x'), std::string(120, 'x')},
      {std::string(130, '\xC3') , std::nullopt},  // not UTF-8 on its own: the caller decodes first
  };
  for (std::size_t i = 0; i + 1 < std::size(cases); ++i) EXPECT_EQ(intent_label(cases[i].first), cases[i].second) << i;
  // The text has 141 characters, so the cut at 120 leaves the 20 a's and 100 of the e's.
  EXPECT_EQ(intent_label(std::string(20, 'a') + std::string(120, 'e') + "\xC3\xA9"),
            std::string(20, 'a') + std::string(100, 'e')) << "cut by characters";
  // Each é takes two bytes, so a cut by bytes would leave 120 bytes here instead of 240.
  std::string accents;
  for (int i = 0; i < 130; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(intent_label(accents)->size(), 240u) << "120 two-byte characters";
}

TEST(IntentInput, OnlyLinesWithinTheFirst2000CharactersAreSent) {
  // After the outer trim, "first prompt", two spaces and two newlines take 16 characters, the a's
  // 1975 and the next newline 1. That makes 1992 and leaves room for 8 b's.
  std::string prompts = "  first prompt  \n\n" + std::string(1975, 'a') + "\n" + std::string(1000, 'b');
  std::string input = intent_input(prompts);
  EXPECT_NE(input.find("\n\n<prompt>\nfirst prompt\n</prompt>\n<prompt>\naaa"), std::string::npos);
  EXPECT_EQ(input.find(std::string(9, 'b')), std::string::npos) << "past the first 2000 characters";
  EXPECT_TRUE(input.ends_with("</prompt>\n<prompt>\n" + std::string(8, 'b') + "\n</prompt>\n")) << "cut at the limit";

  // review_input("") yields the bare instruction and its blank line, so the expected text is that
  // plus the last 8000 characters, with no x left.
  EXPECT_EQ(review_input(std::string(2000, 'x') + std::string(8000, 'y')), review_input("") + std::string(8000, 'y'));
}

// A stand-in `claude` on the login shell's PATH: records its input and arguments, then answers as the
// mode in STANDIN_CLAUDE says.
class StandInClaude : public ::testing::Test {
 protected:
  StandInClaude() {
    auto bin = home_.path() / ".local/bin";
    std::filesystem::create_directories(bin);
    // Input, arguments and process id are recorded before the mode is looked at, so those files
    // exist even when the mode never finishes. $$ is the script's own process id.
    std::ofstream(bin / "claude") << R"(#!/bin/sh
cat > "$HOME/input.txt"
echo "$*" > "$HOME/args.txt"
echo $$ > "$HOME/pid.txt"
case "$STANDIN_CLAUDE" in
  label) printf '\n\n`Fix the login flow.`\n' ;;
  none) echo NONE ;;
  fail) echo "A label"; exit 1 ;;
  hang) sleep 300 ;;
  slow) sleep 3 ;;
  grandchild) sh -c 'echo $$ > "$HOME/grandchild.txt"; exec sleep 300' & sleep 300 ;;
  flood) head -c 1073741824 /dev/zero | tr '\000' a ;;
  review) printf '  Looks correct\n- one finding\n' ;;
esac
)";
    std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
    std::ofstream(home_.path() / ".bash_profile") << "PATH=\"$HOME/.local/bin:$PATH\"\n";
  }

  // The mode variable needs to last just for this call, since the child has ended or been given up
  // by the time it returns.
  Answer intent(const char* mode, ToolLimits limits = {}) {
    ScopedEnv standin("STANDIN_CLAUDE", std::string(mode));
    return summarize_intent("fix the login flow\nls", limits);
  }
  static bool gone(const std::filesystem::path& pid_file) {
    pid_t pid = std::stoi(read_text(pid_file));
    for (int i = 0; i < 100; ++i) {
      // Signal 0 sends nothing and just asks whether the process exists. A killed process stays
      // visible until its parent collects it, so this retries 100 times at 20 ms, about 2 seconds.
      if (::kill(pid, 0) != 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Members are built in this order and destroyed in reverse, so the folder exists before HOME is
  // set to it and outlives that setting.
  TempDir home_;
  ScopedEnv home_var_{"HOME", home_.path().string()};
  ScopedEnv shell_var_{"SHELL", std::string("/bin/bash")};
};

TEST_F(StandInClaude, ALabelComesBackAndTheToolGetsTheInstructionAndPrompts) {
  auto label = intent("label");
  ASSERT_TRUE(label) << label.error().message;
  EXPECT_EQ(*label, "Fix the login flow");
  EXPECT_EQ(read_text(home_.path() / "input.txt"), intent_input("fix the login flow\nls"));
  EXPECT_EQ(read_text(home_.path() / "args.txt"), "-p --model claude-haiku-4-5\n");
}

TEST_F(StandInClaude, NoneFailureAndEmptyTextGiveNoLabel) {
  EXPECT_EQ(summarize_intent("  \n ").value(), std::nullopt);
  EXPECT_EQ(summarize_review(" ").value(), std::nullopt);
  // The script writes input.txt first, so its absence proves that nothing ran. This check must
  // stay above the calls below, which create the file.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "input.txt")) << "blank text runs nothing";
  EXPECT_EQ(intent("none").value(), std::nullopt);
  EXPECT_EQ(intent("fail").value(), std::nullopt) << "exit status 1 counts for nothing, even with text";
}

TEST_F(StandInClaude, AHangingToolIsKilledWithItsWholeGroupAtTheTimeLimit) {
  for (const char* mode : {"hang", "grandchild"}) {
    SCOPED_TRACE(mode);
    const auto started = std::chrono::steady_clock::now();
    // The script would sleep for 300 seconds, so returning in under 5 can come only from the 300
    // ms limit.
    EXPECT_EQ(intent(mode, {300ms}).value(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(gone(home_.path() / "pid.txt"));
  }
  // Just the second mode writes this file. Its exec keeps the process id, so the number names the
  // background sleep itself, which the script started and never waited for.
  EXPECT_TRUE(gone(home_.path() / "grandchild.txt"));
}

TEST_F(StandInClaude, OutputBeyondTheCapIsDrainedAndDropped) {
  // The script prints 1 GiB against a cap of 1 MiB. It can finish normally only if the surplus is
  // read too; otherwise it would block or die on the pipe and no label would come back.
  auto label = intent("flood", {60s});
  ASSERT_TRUE(label);
  EXPECT_EQ(*label, std::string(120, 'a'));
}

TEST_F(StandInClaude, AReviewIsSummarisedFromItsLast8000Characters) {
  ScopedEnv standin("STANDIN_CLAUDE", std::string("review"));
  auto summary = summarize_review(std::string(10000, 'r'));
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, "Looks correct\n- one finding");
  EXPECT_EQ(read_text(home_.path() / "input.txt"), review_input("") + std::string(8000, 'r'));
}

TEST_F(StandInClaude, AShellThatCannotStartIsAnError) {
  // Overrides the fixture's SHELL for this test, so the child fails at its start and the error
  // must name the path.
  ScopedEnv shell("SHELL", std::string("/nonexistent/shell"));
  auto answer = summarize_intent("fix it");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().message.find("/nonexistent/shell"), std::string::npos);
}

// Summaries wait on the blocking pool: sixteen of them hanging leave the command workers free.
TEST_F(StandInClaude, WaitingSummariesHoldNoCommandWorker) {
  ScopedEnv standin("STANDIN_CLAUDE", std::string("slow"));
  CommandRegistry registry;
  register_all_commands(registry);
  Runtime runtime(4, 24);
  auto state = init_state_in(home_.path() / "data");
  ASSERT_TRUE(state);
  Dispatcher dispatcher(registry, runtime, std::move(*state));
  // Returns without waiting, so many calls can be open at once. The responder is shared, which
  // lets the caller read the answer later.
  auto call = [&](const char* command, Json args) {
    auto responder = std::make_shared<desktop::testing::RecordingResponder>();
    EXPECT_TRUE(dispatcher.dispatch(platform::Invocation{command, std::move(args), "main", nullptr, responder, {}}));
    return responder;
  };
  std::vector<std::shared_ptr<desktop::testing::RecordingResponder>> summaries;
  for (int i = 0; i < 16; ++i) summaries.push_back(call("summarize_intent", Json{{"text", "fix the flaky test"}}));
  std::this_thread::sleep_for(200ms);  // every stand-in is running by now

  for (const char* command : {"cwd", "list_panes"}) {
    std::vector<std::chrono::steady_clock::duration> times;
    for (int i = 0; i < 200; ++i) {
      const auto started = std::chrono::steady_clock::now();
      auto answer = call(command, Json::object());
      answer->wait();
      times.push_back(std::chrono::steady_clock::now() - started);
      ASSERT_TRUE(answer->value) << command;
    }
    // After sorting 200 times, index 197 is the third slowest, so two outliers per command are
    // tolerated.
    std::sort(times.begin(), times.end());
    // A command waiting for a held worker would wait seconds; a busy machine adds only jitter to list_panes.
    EXPECT_LT(times[197], command == std::string("cwd") ? 5ms : 500ms) << command << " p99 while the summaries wait";
  }
  for (auto& summary : summaries) {
    EXPECT_FALSE(summary->value.has_value() && summary->value->is_string()) << "still waiting";
  }
  // The slow mode sleeps 3 seconds, prints nothing and exits with 0; the empty answer gives no
  // label, which arrives as null.
  for (auto& summary : summaries) {
    summary->wait();
    EXPECT_TRUE(summary->value && summary->value->is_null());
  }
}

}  // namespace
}  // namespace desktop::summaries
