/*
 * Tests the stored state behind the watch and the merge queue: how pr_watch.json is read, saved
 * and set aside, which polled keys count as fresh, the size limits, the summary times and the
 * queue records. Each test points HOME at a temporary folder through Home and then calls the free
 * functions, which share that one file as their state. Steps within a test therefore build on each
 * other, and their order matters. Results are checked both through the functions and in the file
 * itself.
 */
#include "desktop/github/pr_watch.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pty/pty_test_support.h"

namespace pr_watch {
namespace {

namespace fs = std::filesystem;

// A temporary HOME with helpers for the state file inside it. The variable is initialised from
// root's path, so root must stay declared first; it is then also destroyed last, after the
// variable that names it.
struct Home {
  pty::testing::TempDir root;
  pty::testing::ScopedEnv home{"HOME", root.path().string()};
  fs::path file() const { return root.path() / ".quorvane" / "pr_watch.json"; }
  void write(const std::string& text) const {
    fs::create_directories(file().parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // the next call reads it.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
  }
  std::string read(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string text() const { return read(file()); }
  std::vector<fs::path> set_aside() const {
    std::vector<fs::path> found;
    // Iterating over a missing folder would throw, so no folder counts as nothing set aside.
    if (!fs::exists(file().parent_path())) return found;
    for (const auto& entry : fs::directory_iterator(file().parent_path())) {
      if (entry.path().filename().string().starts_with("pr_watch.json.unreadable-")) found.push_back(entry.path());
    }
    return found;
  }
};

TEST(PrWatchFile, ReadsTheObjectAndArrayFormsAndRefusesWhatBreaksTheRules) {
  // For an unreadable text the expected config stays at its default, because the reader is to fall
  // back to a fresh state rather than keep the parts it could parse.
  struct Case {
    const char* why;
    std::string text;
    bool readable;
    PrWatchConfig config{};
    std::size_t queue = 0;
  };
  PrWatchConfig watched{{"o/r"}, true, "rebase", true};
  // Expected when only repos and auto_review are given: merge_method falls back to "squash" and
  // auto_update_branch to false.
  PrWatchConfig partial{{"o/r"}, true, "squash", false};
  std::vector<Case> cases{
      {"object form", R"({"config":{"repos":["o/r"],"auto_review":true,"merge_method":"rebase","auto_update_branch":true}})", true, watched},
      {"array form of every struct", R"([[["o/r"],true,"rebase",true],["o/r"],["o/r#1"],{"o/r#1":["s","t",null]},[["o/r",7,"T",0,"waiting"]]])",
       true, watched, 1},
      {"missing trailing values take defaults", R"([[["o/r"],true]])", true, partial},
      {"missing members take defaults", R"({"config":{"repos":["o/r"],"auto_review":true}})", true, partial},
      {"unknown members are ignored", R"({"config":{"repos":["o/r"],"auto_review":true,"colour":"red"},"extra":1})", true, partial},
      {"a queue entry without a note", R"({"queue":[{"repo":"o/r","number":7,"title":"T","position":0,"status":"waiting"}]})", true, {}, 1},
      {"an empty file", "", false},
      {"a syntax error", R"({"config":)", false},
      {"not UTF-8", "{\"config\":{\"merge_method\":\"\xff\"}}", false},
      {"a member given twice", R"({"config":{"auto_review":true,"auto_review":false}})", false},
      {"a member given twice at the top", R"({"queue":[],"queue":[]})", false},
      {"a mistyped boolean", R"({"config":{"auto_review":"yes"}})", false},
      {"null for a list", R"({"seen":null})", false},
      {"more values than members", R"([[[],false,"squash",false,1]])", false},
      {"a negative number", R"({"queue":[{"repo":"o/r","number":-7,"title":"T","position":0,"status":"waiting"}]})", false},
      {"a queue entry without a status", R"({"queue":[{"repo":"o/r","number":7,"title":"T","position":0}]})", false},
      {"a summary without updated_at", R"({"summaries":{"o/r#1":{"summary":"s"}}})", false},
      {"a summary array of two values", R"({"summaries":{"o/r#1":["s","t"]}})", false},
      {"a position beyond u32", R"({"queue":[{"repo":"o/r","number":7,"title":"T","position":4294967296,"status":"waiting"}]})", false},
      {"the whole file a string", R"("hello")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Home home;
    home.write(c.text);
    // This is the first read of the file and therefore the one that sets a broken file aside, so
    // it has to run before the folder is inspected.
    EXPECT_EQ(get_config(), c.config);
    if (c.readable) {
      EXPECT_EQ(queue_list().size(), c.queue);
      EXPECT_TRUE(home.set_aside().empty());
    } else {
      // Kept aside byte for byte, reported once: the next read finds no file and starts afresh.
      auto aside = home.set_aside();
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(home.read(aside[0]), c.text);
      EXPECT_FALSE(fs::exists(home.file()));
      EXPECT_TRUE(queue_list().empty());
      EXPECT_EQ(home.set_aside().size(), 1u);
    }
  }
}

TEST(PrWatchFile, AnUnknownMemberIsDroppedAtTheNextSaveWhichWritesTheTextForm) {
  Home home;
  home.write(R"({"config":{"repos":["o/r"],"colour":"red"},"extra":1})");
  // The saved text must hold exactly the five known members, indented by two spaces and without a
  // final newline; "colour" and "extra" from the file above are gone.
  ASSERT_TRUE(set_config(PrWatchConfig{{"o/r", "a/b"}, false, "merge", true}));
  EXPECT_EQ(home.text(),
            "{\n  \"config\": {\n    \"repos\": [\n      \"o/r\",\n      \"a/b\"\n    ],\n    \"auto_review\": false,\n"
            "    \"merge_method\": \"merge\",\n    \"auto_update_branch\": true\n  },\n  \"seeded_repos\": [],\n"
            "  \"seen\": [],\n  \"summaries\": {},\n  \"queue\": []\n}");
  struct stat info {};
  ASSERT_EQ(::stat(home.file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(PrWatchFile, AFailedSaveIsReportedAndAnUnmovableUnreadableFileIsNeverOverwritten) {
  Home home;
  // A regular file takes the folder's name, so the folder cannot be created and the save has to
  // report an error.
  std::ofstream(home.root.path() / ".quorvane") << "a file where the folder goes";
  auto refused = set_config(PrWatchConfig{});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().message.empty());

  // This second Home takes over the HOME variable, so the calls below work on its folder and not
  // on the first one.
  Home locked;
  locked.write("{broken");
  ::chmod(locked.file().parent_path().c_str(), 0500);  // no rename, no new file in the folder
  // Root is not held back by the folder's mode, so the rename would succeed and the case could not
  // arise. Reading still gives defaults, but saving must refuse, because the broken text could not
  // be kept elsewhere.
  if (::geteuid() != 0) {
    EXPECT_EQ(get_config(), PrWatchConfig{});
    auto stuck = set_config(PrWatchConfig{{"o/r"}});
    ASSERT_FALSE(stuck);
    EXPECT_NE(stuck.error().message.find("could not be read"), std::string::npos) << stuck.error().message;
    EXPECT_EQ(locked.text(), "{broken");
  }
  ::chmod(locked.file().parent_path().c_str(), 0700);
}

TEST(PrWatchFile, ChangesByAnotherWriterSinceTheLastSaveAreReadEvenAtTheSameLength) {
  Home home;
  ASSERT_TRUE(set_config(PrWatchConfig{{"o/a"}}));
  std::string saved = home.text();
  std::string edited = saved;
  // Three characters replace three, so a check of the file's length alone would miss the edit and
  // keep serving "o/a".
  edited.replace(edited.find("o/a"), 3, "o/b");
  home.write(edited);  // in place, same length
  EXPECT_EQ(get_config().repos, std::vector<std::string>{"o/b"});
  // The next change keeps what the other writer wrote.
  ASSERT_TRUE(set_summary("o/b", 1, "fine", std::nullopt));
  EXPECT_NE(home.text().find("\"o/b\""), std::string::npos);
  EXPECT_EQ(get_summaries().size(), 1u);
  // Broken by the other writer at the same length: set aside, as any unreadable file.
  std::string broken(home.text().size(), '{');
  home.write(broken);
  EXPECT_EQ(get_config(), PrWatchConfig{});
  ASSERT_EQ(home.set_aside().size(), 1u);
  EXPECT_EQ(home.read(home.set_aside()[0]), broken);
  EXPECT_TRUE(get_summaries().empty());
}

TEST(PrWatchPoll, SeedsSilentlyAndReportsOnlyKeysNeverListedBefore) {
  Home home;
  using Listed = std::map<std::string, std::vector<std::string>>;
  struct Step {
    const char* why;
    Listed listed;
    std::vector<std::string> fresh;
  };
  // The steps run against one file. For example, o/r#1 is seeded in the first step, missing from
  // the second and listed again in the fifth, where it is not fresh because seen keys outlast
  // their absence. The empty listing of a/b seeds it, so a/b#9 is reported on the next poll.
  std::vector<Step> steps{
      {"the first listing seeds", {{"o/r", {"o/r#2", "o/r#1"}}}, {}},
      {"only what was never listed", {{"o/r", {"o/r#3", "o/r#2"}}}, {"o/r#3"}},
      {"an empty first listing seeds too", {{"a/b", {}}}, {}},
      {"so the next listing reports", {{"a/b", {"a/b#9"}}}, {"a/b#9"}},
      {"a key that left and came back is not fresh", {{"o/r", {"o/r#1"}}}, {}},
      {"a failed listing (no entry) leaves a repository unseeded", {}, {}},
      {"so its first listing much later is silent", {{"c/d", {"c/d#1"}}}, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.why);
    auto fresh = record_poll(step.listed);
    ASSERT_TRUE(fresh) << fresh.error().message;
    EXPECT_EQ(*fresh, step.fresh);
  }
  PrWatchState state = load_state();
  // All three repositories are seeded, including a/b, whose first listing held no key.
  EXPECT_EQ(state.seeded_repos, (std::set<std::string>{"a/b", "c/d", "o/r"}));
}

TEST(PrWatchPoll, TwoPollsAtOnceReportEachFreshKeyOnce) {
  Home home;
  // Seeds o/r with an empty listing; without it the first of the two polls would seed silently and
  // neither would report anything.
  ASSERT_TRUE(record_poll({{"o/r", {}}}));
  std::vector<std::string> keys;
  for (int n = 1; n <= 40; ++n) keys.push_back(pr_key("o/r", n));
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::thread a([&] { first = record_poll({{"o/r", keys}}).value(); });
  std::thread b([&] { second = record_poll({{"o/r", keys}}).value(); });
  a.join();
  b.join();
  // The two reports together must equal the 40 keys: a key reported twice would make the list
  // longer, a lost one shorter. How the keys are split between the threads is left open. Both
  // lists are sorted as text, so "o/r#10" comes before "o/r#2" in each.
  first.insert(first.end(), second.begin(), second.end());
  std::sort(first.begin(), first.end());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(first, keys);
}

TEST(PrWatchBounds, SeenSummariesAndTheQueueStayWithinTheirLimits) {
  Home home;
  std::vector<std::string> keys;
  // Five keys more than a repository may keep. Keys 1 to 5 must go and 6 must stay, while the key
  // of a/b is counted separately, which gives kSeenPerRepo + 1 in total.
  for (std::size_t n = 1; n <= kSeenPerRepo + 5; ++n) keys.push_back(pr_key("o/r", n));
  ASSERT_TRUE(record_poll({{"o/r", keys}, {"a/b", {"a/b#1"}}}));
  PrWatchState state = load_state();
  EXPECT_EQ(state.seen.size(), kSeenPerRepo + 1);
  for (int n = 1; n <= 5; ++n) EXPECT_FALSE(state.seen.contains(pr_key("o/r", n)));
  EXPECT_TRUE(state.seen.contains(pr_key("o/r", 6)));
  EXPECT_TRUE(state.seen.contains("a/b#1"));

  // Two summaries beyond the limit push out the two written first, numbers 1 and 2.
  for (std::size_t n = 1; n <= kMaxSummaries + 2; ++n) ASSERT_TRUE(set_summary("o/r", n, "s", std::nullopt));
  auto summaries = get_summaries();
  EXPECT_EQ(summaries.size(), kMaxSummaries);
  EXPECT_FALSE(summaries.contains("o/r#1"));
  EXPECT_FALSE(summaries.contains("o/r#2"));
  EXPECT_TRUE(summaries.contains(pr_key("o/r", kMaxSummaries + 2)));

  // Fills the queue exactly to its limit. Adding number 1 again still succeeds because the queue
  // does not grow, whereas a new number is refused and leaves the size as it was.
  for (std::size_t n = 1; n <= kMaxQueue; ++n) ASSERT_TRUE(queue_add("o/r", n, "t"));
  EXPECT_TRUE(queue_add("o/r", 1, "again")) << "an item already queued is no addition";
  auto full = queue_add("o/r", kMaxQueue + 1, "t");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "the merge queue is full (100 pull requests); remove one first");
  EXPECT_EQ(queue_list().size(), kMaxQueue);
}

TEST(PrWatchSummaries, UpdatedAtIsUtcWithTheFewestFractionDigits) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{2026y / 3 / 4} + 5h + 6min + 7s;
  struct Case {
    system_clock::duration fraction;
    const char* text;
  };
  // Fractions are written in groups of three digits: none, 3, 6 or 9. So 120000 microseconds
  // become ".120" and not ".12", and a single nanosecond needs all nine digits.
  std::vector<Case> cases{
      {nanoseconds(0), "2026-03-04T05:06:07+00:00"},
      {milliseconds(500), "2026-03-04T05:06:07.500+00:00"},
      {microseconds(123456), "2026-03-04T05:06:07.123456+00:00"},
      {microseconds(120000), "2026-03-04T05:06:07.120+00:00"},
      {nanoseconds(1), "2026-03-04T05:06:07.000000001+00:00"},
  };
  // The last case holds only where system_clock counts in nanoseconds; a coarser clock would cast
  // one nanosecond to zero.
  for (const Case& c : cases) EXPECT_EQ(rfc3339(base + duration_cast<system_clock::duration>(c.fraction)), c.text);

  Home home;
  ASSERT_TRUE(set_summary("o/r", 3, "first", "pane-1"));
  std::this_thread::sleep_for(milliseconds(2));
  // The second call replaces the whole record under the same key, so the pane id of the first is
  // cleared and not carried over.
  ASSERT_TRUE(set_summary("o/r", 3, "second", std::nullopt));
  auto summaries = get_summaries();
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries["o/r#3"].summary, "second");
  EXPECT_EQ(summaries["o/r#3"].pane_id, std::nullopt);
  EXPECT_TRUE(summaries["o/r#3"].updated_at.ends_with("+00:00"));
}

TEST(MergeQueueRecords, AddRemoveAndReorderKeepStatusesAndRenumber) {
  Home home;
  ASSERT_TRUE(queue_add("o/r", 1, "one"));
  ASSERT_TRUE(queue_add("o/r", 2, "two"));
  ASSERT_TRUE(queue_add("o/r", 3, "three"));
  ASSERT_TRUE(queue_apply_tick("o/r", 1, StatusUpdate{"blocked", "not approved"}));
  auto again = queue_add("o/r", 1, "renamed");
  ASSERT_TRUE(again);
  // Adding a queued item again changes nothing: the title stays "one" and not "renamed", and the
  // status and note set by the tick remain.
  EXPECT_EQ((*again)[0], (MergeQueueItem{"o/r", 1, "one", 0, "blocked", "not approved"}));

  // A position past the end is brought back to the last one: 1, 2, 3 becomes 2, 3, 1, with item 1
  // at position 2.
  auto moved = queue_reorder("o/r", 1, 1000);
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)[2], (MergeQueueItem{"o/r", 1, "one", 2, "blocked", "not approved"})) << "reorder keeps the status";
  EXPECT_EQ((*moved)[0].number, 2u);
  // A number that is not queued is no error for reorder or remove; both answer with the queue
  // unchanged.
  EXPECT_EQ(queue_reorder("o/r", 9, 0).value(), *moved);
  EXPECT_EQ(queue_remove("o/r", 9).value(), *moved);

  // A tick step resets everything behind the head.
  auto ticked = queue_apply_tick("o/r", 2, StatusUpdate{"checks_pending", std::nullopt});
  ASSERT_TRUE(ticked);
  EXPECT_EQ((*ticked)[0].status, "checks_pending");
  // Item 1 was "blocked" with a note and now stands behind the head, so it is back to "waiting"
  // without one.
  EXPECT_EQ((*ticked)[2], (MergeQueueItem{"o/r", 1, "one", 2, "waiting", std::nullopt}));
  auto dropped = queue_apply_tick("o/r", 2, Removal{});
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->size(), 2u);
  // With item 2 removed, item 3 moves up and is renumbered from 1 to 0.
  EXPECT_EQ((*dropped)[0].position, 0u);
  // No configuration was saved in this test, so the head carries the default merge method.
  EXPECT_EQ(queue_head()->merge_method, "squash");

  auto refused = queue_add("../x", 1, "t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid GitHub repository name: '../x'");
}

}  // namespace
}  // namespace pr_watch
