/*
 * Exercises the session lookups against real files in a temporary home folder. The fixture points
 * HOME at that folder, and each test writes session files with chosen modification times before
 * asking for a result. Capture rules are mostly covered by one table, whose cases run in turn in a
 * single test that clears both session trees between them. Separate tests cover ties and link
 * cycles, missing or unreadable stores, Claude lookups, the stored preference and the choice of
 * home folder.
 */
#include "desktop/agents/agent_session.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "pty/pty_test_support.h"

namespace desktop::agent_session {
namespace {

using pty::testing::ScopedEnv;
using pty::testing::TempDir;

std::string home_dir_text() { return home().string(); }

// Only differences from this value matter to capture, so cases are written as kNow plus or minus
// an offset; nothing depends on the real clock.
constexpr std::int64_t kNow = 1'750'000'000'000;  // the caller's afterMs
constexpr std::int64_t kMinute = 60'000;
// Contains four dashes, hence five parts, which is the number the file-name fallback joins back
// together.
constexpr const char* kUuid = "0193a7c2-5b1e-7d40-9a2b-3c4d5e6f7a8b";

struct SessionFile {
  std::string path;          // under HOME
  std::string text;
  std::int64_t modified_ms;  // set with utimensat
};

// One run of capture: the files to create, the arguments, and the id it must return, with nullopt
// where no session may be chosen.
struct CaptureCase {
  const char* name;
  std::vector<SessionFile> files;
  std::string cmd;
  std::string cwd;
  std::vector<std::string> exclude;
  std::optional<std::string> expected;
};

std::string rollout(const std::string& name) { return ".codex/sessions/2025/06/15/" + name; }
// The extra "proj" level makes these cases depend on the walk going into sub-folders.
std::string opencode(const std::string& name) { return ".local/share/opencode/storage/session/proj/" + name; }
// The strings go into the JSON unescaped, so ids and folders passed here must not contain quotes
// or backslashes.
std::string opencode_session(const std::string& id, const std::string& dir, std::int64_t created, std::int64_t updated) {
  return R"({"id":")" + id + R"(","directory":")" + dir + R"(","time":{"created":)" + std::to_string(created) +
         R"(,"updated":)" + std::to_string(updated) + "}}";
}

// Most cases pair a rule with the file that would win if the rule were missing. The skipped Codex
// files, for example, carry kNow + 9, so accepting one would beat the valid file at kNow. The
// slack is bracketed from both sides: four minutes early is 240,000 ms and lies within the 300,000
// ms allowed, while six minutes is 360,000 and falls outside.
const std::vector<CaptureCase>& capture_cases() {
  static const std::vector<CaptureCase> cases = {
      {"codex id from the first line",
       {{rollout("rollout-a.jsonl"), "  {\"id\":\"c1\",\"cwd\":\"/w\"}  \n{\"more\":1}\n", kNow}}, "codex", "/w", {}, "c1"},
      {"codex session_id when id is absent",
       {{rollout("rollout-a.jsonl"), R"({"session_id":"c2","workdir":"/w"})", kNow}}, "codex", "/w", {}, "c2"},
      {"codex id from the file name",
       {{rollout(std::string("rollout-2025-06-15T10-20-30-") + kUuid + ".jsonl"), R"({"payload":{}})", kNow}}, "codex",
       "/w", {}, kUuid},
      {"codex name with too few parts", {{rollout("rollout-a-b.jsonl"), "{}", kNow}}, "codex", "/w", {}, std::nullopt},
      {"codex other folder is never chosen",
       {{rollout("rollout-a.jsonl"), R"({"id":"c1","cwd":"/other"})", kNow}}, "codex", "/w", {}, std::nullopt},
      {"codex without a folder fits any",
       {{rollout("rollout-a.jsonl"), R"({"id":"c1"})", kNow}}, "codex", "/anything", {}, "c1"},
      {"codex four minutes early is taken",
       {{rollout("rollout-a.jsonl"), R"({"id":"c1"})", kNow - 4 * kMinute}}, "codex", "/w", {}, "c1"},
      {"codex six minutes early is not",
       {{rollout("rollout-a.jsonl"), R"({"id":"c1"})", kNow - 6 * kMinute}}, "codex", "/w", {}, std::nullopt},
      {"codex newest wins",
       {{rollout("rollout-a.jsonl"), R"({"id":"old"})", kNow}, {rollout("rollout-b.jsonl"), R"({"id":"new"})", kNow + 5}},
       "codex", "/w", {}, "new"},
      {"codex excluded is never returned",
       {{rollout("rollout-a.jsonl"), R"({"id":"old"})", kNow}, {rollout("rollout-b.jsonl"), R"({"id":"new"})", kNow + 5}},
       "codex", "/w", {"new"}, "old"},
      {"codex unparsable and foreign files are skipped",
       {{rollout("rollout-a.jsonl"), "{not json", kNow + 9}, {rollout("other.jsonl"), R"({"id":"x"})", kNow + 9},
        {rollout("rollout-b.json"), R"({"id":"y"})", kNow + 9}, {rollout("rollout-c.jsonl"), R"({"id":"ok"})", kNow}},
       "codex", "/w", {}, "ok"},
      {"codex first line over 16 MiB skips its file",
       {{rollout("rollout-a.jsonl"), R"({"id":"big","pad":")" + std::string(17 << 20, 'x') + "\"}\n", kNow + 9},
        {rollout("rollout-b.jsonl"), R"({"id":"small"})", kNow}},
       "codex", "/w", {}, "small"},
      {"opencode newest updated wins",
       {{opencode("a.json"), opencode_session("o1", "/w", kNow, kNow + 100), kNow},
        {opencode("b.json"), opencode_session("o2", "/w", kNow, kNow + 200), kNow}},
       "opencode", "/w", {}, "o2"},
      {"opencode created before the slack is not taken",
       {{opencode("a.json"), opencode_session("o1", "/w", kNow - 6 * kMinute, kNow + 100), kNow}},
       "opencode", "/w", {}, std::nullopt},
      {"opencode other folder or missing folder",
       {{opencode("a.json"), opencode_session("o1", "/other", kNow, kNow), kNow},
        {opencode("b.json"), R"({"id":"o2","time":{"created":1750000000000}})", kNow}},
       "opencode", "/w", {}, std::nullopt},
      {"opencode missing folder matches an empty cwd",
       {{opencode("b.json"), R"({"id":"o2","time":{"created":1750000000000}})", kNow}}, "opencode", "", {}, "o2"},
      {"opencode updated falls back to created; excluded skipped",
       {{opencode("a.json"), R"({"id":"o1","directory":"/w","time":{"created":1750000000500}})", kNow},
        {opencode("b.json"), opencode_session("o2", "/w", kNow, kNow + 900), kNow}},
       "opencode", "/w", {"o2"}, "o1"},
      {"opencode only .json files", {{opencode("a.jsonc"), opencode_session("o1", "/w", kNow, kNow), kNow}},
       "opencode", "/w", {}, std::nullopt},
      {"claude is never captured", {{rollout("rollout-a.jsonl"), R"({"id":"c1"})", kNow}}, "claude", "/w", {},
       std::nullopt},
  };
  return cases;
}

void set_modified(const std::filesystem::path& path, std::int64_t ms) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  // The remainder in milliseconds becomes nanoseconds: kNow + 5 gives 1,750,000,000 seconds and
  // 5,000,000 ns. Codex ranking needs this precision, as its cases differ by as little as 5 ms.
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1000000;
  // A failed assertion in a helper returns from the helper only; the test is marked failed but
  // goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class SessionHome : public ::testing::Test {
 protected:
  void write(const std::string& relative, const std::string& text, std::int64_t modified_ms = kNow) {
    auto path = home_.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    // The time has to be set after the text is written, because writing updates it. The stream is
    // a temporary, so it is already closed by then.
    set_modified(path, modified_ms);
  }

  // Must be declared before home_var_, whose initializer reads its path; members are built in
  // declaration order.
  TempDir home_;
  ScopedEnv home_var_{"HOME", home_.path().string()};
};

TEST_F(SessionHome, CaptureFindsTheNewestMatchingSession) {
  for (const auto& c : capture_cases()) {
    SCOPED_TRACE(c.name);
    // Files left from an earlier case could win a later one, so both trees are removed before each
    // case writes its own.
    std::filesystem::remove_all(home_.path() / ".codex");
    std::filesystem::remove_all(home_.path() / ".local");
    for (const auto& file : c.files) write(file.path, file.text, file.modified_ms);
    EXPECT_EQ(capture(c.cmd, c.cwd, kNow, c.exclude), c.expected);
  }
}

TEST_F(SessionHome, TiesKeepTheFirstListedAndLinkCyclesEndTheWalk) {
  write(rollout("rollout-a.jsonl"), R"({"id":"first"})");
  auto folder = home_.path() / ".codex/sessions/2025/06/15";
  // "loop" leads to the parent folder and "back" to the root of the tree, both of which the walk
  // has already entered. Without the record of walked folders, the search would keep finding new
  // paths through them.
  std::filesystem::create_directory_symlink("..", folder / "loop");
  std::filesystem::create_directory_symlink(home_.path() / ".codex/sessions", folder / "back");
  auto found = capture("codex", "/w", kNow, {});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "first");

  // Same time in two files: whichever the listing gives first stays.
  write(rollout("rollout-b.jsonl"), R"({"id":"second"})");
  auto tie = capture("codex", "/w", kNow, {});
  ASSERT_TRUE(tie);
  std::vector<std::string> listing;
  // Reads the real order of the folder instead of assuming one, since directory listings are not
  // sorted and the winner of a tie depends on it.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) listing.push_back(entry.path().filename());
  auto a = std::find(listing.begin(), listing.end(), "rollout-a.jsonl");
  auto b = std::find(listing.begin(), listing.end(), "rollout-b.jsonl");
  // Comparing the iterators compares positions in the listing, so the file listed earlier is the
  // expected winner.
  EXPECT_EQ(*tie, a < b ? "first" : "second");
}

TEST_F(SessionHome, MissingOrUnreadableStoresFindNothing) {
  // Nothing has been written yet, so the session folders themselves do not exist.
  EXPECT_EQ(capture("codex", "/w", kNow, {}), std::nullopt);
  EXPECT_EQ(capture("opencode", "/w", kNow, {}), std::nullopt);
  write(rollout("rollout-a.jsonl"), R"({"id":"c1"})");
  ::chmod((home_.path() / rollout("rollout-a.jsonl")).c_str(), 0);
  // Root can read a file whatever its mode, so the check would not hold under that user.
  if (::geteuid() != 0) {
    EXPECT_EQ(capture("codex", "/w", kNow, {}), std::nullopt);
  }
}

TEST_F(SessionHome, ClaudeSessionsAreFoundInAnyProjectAndIdsMustBePlainNames) {
  write(".claude/projects/-home-me-repo/abc.jsonl", "{}");
  EXPECT_TRUE(claude_session_exists("abc"));
  EXPECT_FALSE(claude_session_exists("abd"));
  // An id that would leave the project folders answers false without a lookup.
  write(".claude/escape.jsonl", "{}");
  // The ids with a slash are refused by either name check. The empty and dot ids need the check on
  // the bare id, because adding the extension turns them into acceptable names such as ".jsonl".
  for (const char* id : {"../escape", "", ".", "..", "a/b", "abc/../abc"}) EXPECT_FALSE(claude_session_exists(id)) << id;

  // Matches the folder written above, since each slash in the cwd becomes a dash.
  EXPECT_TRUE(has_claude_session("/home/me/repo"));
  EXPECT_FALSE(has_claude_session("/home/me/other"));
  std::filesystem::create_directories(home_.path() / ".claude/projects/-empty");
  // The folder exists, but "." and ".." do not count as contents.
  EXPECT_FALSE(has_claude_session("/empty"));
  EXPECT_FALSE(has_claude_session(""));
}

TEST_F(SessionHome, AgentPreferenceIsTrimmedText) {
  EXPECT_EQ(get_pref(), std::nullopt);
  // The surrounding white space is removed before storing; the read trims again, which the next
  // step shows by writing the file directly.
  ASSERT_TRUE(set_pref("  codex\n"));
  EXPECT_EQ(get_pref(), "codex");
  write(".quorvane/agent", " \n\t ");
  EXPECT_EQ(get_pref(), "") << "white space only is the empty text, not none";
}

TEST(AgentHome, HomeIsHomeWhenSetAndValidTextElseTmp) {
  // The byte 0xff cannot occur in valid UTF-8, so that HOME is set but still falls back to /tmp.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"/home/me", "/home/me"}, {std::nullopt, "/tmp"}, {"/home/\xff", "/tmp"}};
  for (const auto& [value, expected] : cases) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(home_dir_text(), expected);
  }
}

}  // namespace
}  // namespace desktop::agent_session
