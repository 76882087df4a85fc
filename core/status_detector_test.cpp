#include "core/status_detector.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/status_detector_test_support.h"
#include "core/status_detector_text.h"

namespace core {
// Readable failure messages: statuses print by name.
void PrintTo(AgentStatus status, std::ostream* out) { *out << to_string(status); }
}  // namespace core

namespace core::status {
namespace {

using enum AgentStatus;
using Opinion = std::optional<AgentStatus>;

const char* name_of(Opinion opinion) { return opinion ? to_string(*opinion).data() : "none"; }

struct LineCase {
  std::string kind;
  std::string line;
  Opinion expected;
};

TEST(StatusDetectorTest, LinesGiveTheKindsOpinions) {
  const std::string esc = "\x1b";
  const std::vector<LineCase> cases = {
      // Shell rules, also for every kind without rules of its own.
      {"zsh", "~/proj % ", awaiting_input},
      {"bash", "user@dev:~$", awaiting_input},
      {"codex", "root@box:/# ", awaiting_input},
      {"pi", "$ ls", std::nullopt},
      {"", "", std::nullopt},
      {"", " \t  ", std::nullopt},
      {"", "price: 5$\u3000", awaiting_input},  // ideographic space is white space too
      {"", "5$\u200B", std::nullopt},            // zero-width space is not
      // OpenCode.
      {"opencode", "\u203A", awaiting_input},
      {"opencode", "  \u203A type here", awaiting_input},
      {"opencode", "\u203Ax", std::nullopt},
      {"opencode", "\u203A\u00A0x", std::nullopt},  // only a plain space may follow the prompt
      {"opencode", "esc" + esc + "[2m to" + esc + "[0m interrupt", working},
      {"opencode", "Esc to interrupt", std::nullopt},
      {"opencode", "esc" + esc + "[Kto interrupt", std::nullopt},
      {"opencode", "esc" + esc + esc + "[1m interrupt", working},  // ESC ESC [ starts at the second ESC
      {"opencode", "esc" + esc + " interrupt", working},              // a lone ESC is dropped
      {"opencode", "esc\u00A0\u2003 interrupt", working},             // white space runs become one space
      {"opencode", "\u203A esc to interrupt", working},               // the hint wins over the prompt
      {"opencode", "esc to interrupt" + esc + "[", working},           // a sequence cut off by the end
      {"opencode", "esc to " + esc + "[38;5;1interrupt", std::nullopt},  // "i" ends that sequence
      {"opencode", "~/proj $", std::nullopt},
      // Claude Code.
      {"claude", "\u280B Thinking", working},
      {"claude-code", "  \u283C Reading", working},
      {"claude", "\u2800 blank braille", std::nullopt},
      {"claude", "\u283B not a frame", std::nullopt},
      {"claude", "\u283F not a frame", std::nullopt},
      {"claude", "> ", awaiting_input},
      {"claude", "> hello", std::nullopt},
      {"claude", "? Allow this? \u00B7 yes", awaiting_input},
      {"claude", "? Allow this?", std::nullopt},
      {"claude", "?\u00B7", std::nullopt},
      {"claude", "Human:", awaiting_input},
      {"claude", "Human: hi", awaiting_input},
      {"claude", "Humans", std::nullopt},
      {"claude", "\u2713 Tests pass", done},
      {"claude", "Done", done},
      {"claude", "Done in 3s", done},
      {"claude", "Done.", std::nullopt},
      {"claude", "Donezo", std::nullopt},
      {"claude", "press enter to continue", awaiting_input},
      {"claude", "Please Press Enter", awaiting_input},
      {"claude", "\u280B Press Enter", working},
      {"claude", "\u2713 Press Enter", awaiting_input},  // questions are tested before completion
      {"claude", "~/proj $", std::nullopt},
      // The foot of its trust and bypass-permissions screens, each word placed by column as it draws it.
      {"claude", esc + "[2G" + esc + "[38;5;248menter" + esc + "[8Gto" + esc + "[11Gconfirm" + esc +
                     "[19G\u00B7" + esc + "[21Gesc" + esc + "[25Gto" + esc + "[28Gcancel" + esc + "[39m\r\r",
       awaiting_input},
      {"claude", "enter to confirm \u00B7 esc to cancel", awaiting_input},
      {"claude", "enter" + esc + "[1Cto" + esc + "[3;9Hconfirm", awaiting_input},
      {"claude", "enter" + esc + "[1mto confirm", std::nullopt},  // a colour change leaves no gap
      {"claude", "Enter to confirm", std::nullopt},
      // Kinds match exactly: these get the shell rules.
      {"Claude", "\u280B Thinking", std::nullopt},
      {" claude", "> ", std::nullopt},
      {"claude ", "Done", std::nullopt},
      {"Claude", "user@dev:~$", awaiting_input},
      {"OpenCode", "\u203A", std::nullopt},
  };
  for (const auto& c : cases) {
    const Opinion got = detector_for(c.kind)->detect_line(c.line);
    EXPECT_EQ(got, c.expected) << "kind «" << c.kind << "» line «" << c.line << "»: got " << name_of(got)
                               << ", expected " << name_of(c.expected);
  }
}

TEST(StatusDetectorTest, SentinelLinesWinForEveryKind) {
  struct SentinelCase {
    std::string line;
    Opinion expected;  // for the shell kinds, whose rules say nothing about these lines
  };
  const std::vector<SentinelCase> cases = {
      {"{\"status\":\"working\"}", working},
      {"{ status: working }", working},
      {"{{\"status\": \"working\"}}", working},
      {"{status: blocked}", blocked},
      {"  {status: failed", failed},  // need not end with a brace
      {"{status: BLOCKED}", std::nullopt},
      {"{a: 1, status: idle}", idle},
      {"{status: nope, status: done}", std::nullopt},
      {"{note: x,y, status: done}", done},
      {"{status: done:x}", std::nullopt},
      {"{\"\"status\"\": \"\"done\"\"}", done},  // every surrounding quote goes
      {"{\"status\": \"do\\ne\"}", std::nullopt},  // values are never unescaped
      {"{,,status:awaiting_input,,}", awaiting_input},
      {"{}", std::nullopt},
      {"{", std::nullopt},
      {"[status: done]", std::nullopt},
      {"log {status: done}", std::nullopt},
  };
  for (const std::string kind : {"claude", "opencode", "codex", "pi", ""}) {
    for (const auto& c : cases) {
      EXPECT_EQ(detector_for(kind)->detect_line(c.line), c.expected) << "kind «" << kind << "» line «" << c.line << "»";
    }
  }
  // A line that is no sentinel goes to the kind's rules untrimmed and whole.
  EXPECT_EQ(detector_for("claude")->detect_line("{status: nope} Press Enter"), awaiting_input);
  EXPECT_EQ(detector_for("codex")->detect_line("{status: BLOCKED} #"), awaiting_input);
  EXPECT_EQ(detector_for("opencode")->detect_line("{status: x} esc to interrupt"), working);
}

TEST(StatusDetectorTest, BatchesAndExitCodes) {
  const std::string esc = "\x1b";
  struct BatchCase {
    std::string kind;
    std::string batch;
    Opinion expected;
  };
  const std::vector<BatchCase> batches = {
      {"opencode", "  Building   esc to\r\n interrupt\r\n", working},  // the line break collapses to a space
      {"opencode", esc + "[2Kesc" + esc + "[2m to" + esc + "[22m interrupt", working},
      {"opencode", "esc to\n\n\ninterrupt", working},
      {"opencode", "\u203A \n", std::nullopt},  // prompts are a line rule only
      {"opencode", "esc to interrupting", working},
      {"opencode", "escape to interrupt", std::nullopt},
      {"claude", "\u280B Thinking\n", std::nullopt},
      {"claude", "esc to interrupt", std::nullopt},
      {"codex", "$\n", std::nullopt},
      {"pi", "{status: working}\n", std::nullopt},  // sentinels are lines, not batches
  };
  for (const auto& c : batches) {
    EXPECT_EQ(detector_for(c.kind)->detect_batch(c.batch), c.expected) << c.kind << " batch «" << c.batch << "»";
  }
  for (const std::string kind : {"claude", "claude-code", "opencode", "codex", "pi", ""}) {
    const auto detector = detector_for(kind);
    EXPECT_EQ(detector->detect_exit(0), done) << kind;
    for (const int code : {1, -1, 137, 255, INT32_MIN, INT32_MAX}) EXPECT_EQ(detector->detect_exit(code), failed) << kind;
  }
}

TEST(StatusDetectorTextTest, TrimAndDecodeSurviveBrokenText) {
  struct TrimCase {
    std::string text;
    std::string expected;
  };
  const std::vector<TrimCase> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\u0085\u00A0a\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000", "a"},
      {"\u200Ba\u200B", "\u200Ba\u200B"},  // zero-width space is not white space
      {"a \xe2\x80", "a \xe2\x80"},          // a cut-off character is kept, not eaten
      {"\xa0 a", "\xa0 a"},                  // a stray continuation byte is no NBSP
      {"\xc2\xa0\xa0", "\xa0"},
      {"\xe3\x80", "\xe3\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.text), c.expected) << "«" << c.text << "»";

  // Overlong and surrogate forms never decode to the characters they imitate.
  EXPECT_EQ(utf8_char_at("\xc0\xa0", 0).code_point, U'\uFFFD');
  EXPECT_EQ(utf8_char_at("\xed\xa0\x80", 0).code_point, U'\uFFFD');
  EXPECT_EQ(utf8_char_at("\xf4\x90\x80\x80", 0).code_point, U'\uFFFD');
  EXPECT_EQ(utf8_char_at("\xf0\x9f\x98\x80", 0).length, 4u);

  // Every rule copes with truncated and invalid input without a false opinion.
  for (const std::string kind : {"claude", "opencode", "codex"}) {
    const auto detector = detector_for(kind);
    for (const std::string text : {"\xe2\xa0", "\xe2", "\x1b", "\x1b[", "{", "{\"status\":\"wor", "\xff\xfe", "\xe2\x80\xba"}) {
      const Opinion got = detector->detect_line(text);
      if (text == "\xe2\x80\xba") {
        EXPECT_EQ(got, kind == "opencode" ? Opinion(awaiting_input) : std::nullopt);
      } else {
        EXPECT_EQ(got, std::nullopt) << kind << " «" << text << "»";
      }
      EXPECT_EQ(detector->detect_batch(text), std::nullopt);
    }
  }
}

struct RecordingCase {
  std::string kind;
  std::string file;
  int exit_code;
  std::vector<AgentStatus> expected;
};

const std::vector<RecordingCase> kRecordings = {
    {"claude", "claude-code.cast", 0, {awaiting_input, working, awaiting_input, working, done, awaiting_input, done}},
    {"opencode", "opencode.cast", 0, {awaiting_input, working, awaiting_input, done}},
    {"codex", "codex.cast", 0, {working, awaiting_input, done}},
    {"pi", "pi.cast", 130, {awaiting_input, working, blocked, working, done, failed}},
};

std::vector<AgentStatus> replay_reads(const RecordingCase& r, std::size_t piece_size) {
  Replay replay(r.kind);
  for (const std::string_view read : read_recording(r.file)) {
    for (std::size_t pos = 0; pos < read.size(); pos += piece_size) replay.feed(read.substr(pos, piece_size));
  }
  return replay.finish(r.exit_code);
}

TEST(StatusDetectorRecordingTest, RecordedSessionsGoThroughTheirStatuses) {
  for (const auto& r : kRecordings) {
    ASSERT_FALSE(read_recording(r.file).empty()) << "missing recording " << r.file;
    EXPECT_EQ(replay_reads(r, SIZE_MAX), r.expected) << r.file << " read by read";
  }
}

// Cutting one read into two batches, at every byte of every read, splits every escape sequence and every
// multi-byte character once. A character cut in two is replaced in both halves, so its line may lose its
// opinion and a half line may give one early; but no cut may invent a status the session never shows, and
// every session still ends in its exit status.
TEST(StatusDetectorRecordingTest, CutsThroughEscapesAndCharactersStayWithinTheSession) {
  for (const auto& r : kRecordings) {
    const auto reads = read_recording(r.file);
    for (std::size_t index = 0; index < reads.size(); ++index) {
      for (std::size_t cut = 1; cut < reads[index].size(); ++cut) {
        Replay replay(r.kind);
        for (std::size_t i = 0; i < reads.size(); ++i) {
          const std::string_view read = reads[i];
          if (i != index) {
            replay.feed(read);
            continue;
          }
          replay.feed(read.substr(0, cut));
          replay.feed(read.substr(cut));
        }
        const auto& changes = replay.finish(r.exit_code);
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.back(), r.expected.back()) << r.file << " read " << index << " cut at " << cut;
        for (const AgentStatus status : changes) {
          EXPECT_NE(std::find(r.expected.begin(), r.expected.end(), status), r.expected.end())
              << r.file << " read " << index << " cut at " << cut << " gave " << to_string(status);
        }
      }
    }
  }
}

// Reads split into tiny batches still show the session, as long as no cut lands on a character that
// decides a line: the ASCII-only sessions keep their exact course at any batch size.
TEST(StatusDetectorRecordingTest, AsciiDecidedSessionsKeepTheirCourseInTinyBatches) {
  for (const auto& r : kRecordings) {
    if (r.kind != "pi" && r.kind != "codex") continue;
    for (const std::size_t piece_size : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}}) {
      EXPECT_EQ(replay_reads(r, piece_size), r.expected) << r.file << " in pieces of " << piece_size;
    }
  }
}

TEST(StatusDetectorRecordingTest, HintCutInsideItsEscapeSequenceIsFoundOnTheJoinedLine) {
  Replay replay("opencode");
  replay.feed("  Working   esc\x1b[2");
  replay.feed("2m to\x1b[2m interrupt");
  EXPECT_EQ(replay.finish(0), (std::vector<AgentStatus>{working, done}));
}

}  // namespace
}  // namespace core::status
