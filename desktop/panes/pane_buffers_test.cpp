/*
 * Drives the saving, purging and loading of pane output against the fixture's SQL store, with a
 * fixed clock. The tests push bytes straight into a registered pane's ring, call persist(), then
 * read the table by SQL, which checks the saving apart from the load command. A purge happens only
 * in a call that had output to save and saved all of it, so a test that expects one must print
 * something first.
 */
#include "desktop/panes/pane_buffers.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/workspace_manager.h"
#include "desktop/queue/queue_test_support.h"

namespace desktop {
namespace {

using testing::CommandFixture;
using testing::EchoPane;

constexpr std::int64_t kNow = 1'800'000'000;

// Values step by 31 and wrap at 256. As 31 is odd, the sequence repeats only after 256 bytes, so
// output shifted by a single byte fails the comparison. pattern(3, 250) gives 250, 25, 56.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31);
  return bytes;
}

class PaneBuffersTest : public CommandFixture {
 protected:
  // Pushes under the output lock that the saving code also takes. The push moves the ring's total
  // but not its save mark, and that difference is what makes the next persist() take the pane.
  void print(const std::shared_ptr<PaneEntry>& entry, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(entry->output->lock);
    entry->output->output.ring.push(bytes);
  }

  core::Result<> persist() {
    return persist_pane_buffers_at(state(), [] { return kNow; });
  }

  // Saved rows by pane id, with their write time.
  std::map<std::string, std::pair<std::vector<std::uint8_t>, std::int64_t>> rows() {
    std::map<std::string, std::pair<std::vector<std::uint8_t>, std::int64_t>> found;
    auto all = state().pool->fetch_all("SELECT pane_id, data, updated_at FROM pane_buffers");
    EXPECT_TRUE(all) << all.error().message;
    for (const auto& row : *all) found[row.text(0)] = {row.blob(1), row.integer(2)};
    return found;
  }

  void insert_row(const std::string& pane_id, std::int64_t updated_at) {
    ASSERT_TRUE(state().pool->execute(
        "INSERT INTO pane_buffers (pane_id, workspace_id, data, updated_at) VALUES (?, 'w', x'00', ?)",
        {pane_id, updated_at}));
  }

  EchoPane pane_;
};

TEST_F(PaneBuffersTest, SavesOnlyMovedOutputAndKeepsTheNewestBytes) {
  auto busy = register_pane("busy", pane_, "w1", "claude", std::nullopt);
  register_pane("quiet", pane_, "w1", "claude", std::nullopt);
  auto chatty = register_pane("chatty", pane_, "w2", "codex", std::nullopt);
  // Thirty days is past the 14-day retention, so this row lasts exactly until the first purge that
  // runs.
  insert_row("old", kNow - 30 * 86400);

  // Nothing printed anywhere: nothing written, and the purge does not run either.
  ASSERT_TRUE(persist());
  EXPECT_EQ(rows().size(), 1u);

  const auto output = pattern(200000, 7);
  print(busy, output);
  print(chatty, pattern(10, 1));
  ASSERT_TRUE(persist());
  auto saved = rows();
  ASSERT_EQ(saved.size(), 2u) << "the old row was purged, the quiet pane was not written";
  // Of the 200000 bytes printed the ring keeps the last 131072, so the first 68928 must be missing
  // from the row.
  const std::vector<std::uint8_t> newest(output.end() - 131072, output.end());
  EXPECT_EQ(saved["busy"].first, newest);
  EXPECT_EQ(saved["busy"].second, kNow);
  EXPECT_EQ(saved["chatty"].first, pattern(10, 1));

  auto answered = get_persisted_pane_buffer(context(), "busy");
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(*answered, Json(newest));

  // A second call without new output writes nothing: a row changed behind its back stays changed.
  ASSERT_TRUE(state().pool->execute("UPDATE pane_buffers SET data = x'01' WHERE pane_id = 'busy'"));
  ASSERT_TRUE(persist());
  EXPECT_EQ(rows()["busy"].first, std::vector<std::uint8_t>{1});

  // One more byte rewrites the whole kept output.
  print(busy, {0xAB});
  ASSERT_TRUE(persist());
  // The ring was already full, so the new byte pushes out the oldest one: the expected row drops
  // its first byte, ends in 0xAB and is still 131072 long.
  std::vector<std::uint8_t> moved(newest.begin() + 1, newest.end());
  moved.push_back(0xAB);
  EXPECT_EQ(rows()["busy"].first, moved);
}

TEST_F(PaneBuffersTest, AFailedWriteLeavesItsPanesUnsaved) {
  std::vector<std::shared_ptr<PaneEntry>> entries;
  for (const std::string id : {"p1", "p2", "p3"}) {
    entries.push_back(register_pane(id, pane_, "w", "claude", std::nullopt));
    print(entries.back(), pattern(100, static_cast<std::uint8_t>(id.back())));
  }
  insert_row("old", kNow - 30 * 86400);
  // The trigger refuses only the insert for p2. The checks after the failure say nothing of p1 and
  // p3, so they hold whatever order the panes are visited in.
  ASSERT_TRUE(state().pool->execute(
      "CREATE TRIGGER refuse_p2 BEFORE INSERT ON pane_buffers WHEN NEW.pane_id = 'p2' "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));

  auto failed = persist();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("disk says no"), std::string::npos) << failed.error().message;
  auto saved = rows();
  EXPECT_FALSE(saved.contains("p2"));
  EXPECT_TRUE(saved.contains("old")) << "no purge after a failure";

  // Once the store takes writes again, the next call saves what the failure left out, without new output.
  ASSERT_TRUE(state().pool->execute("DROP TRIGGER refuse_p2"));
  // Nothing was printed since the failure, so p2 can be saved here only because its mark was put
  // back. This call saves all it took, so it also reaches the purge.
  ASSERT_TRUE(persist());
  saved = rows();
  for (const std::string id : {"p1", "p2", "p3"}) {
    ASSERT_TRUE(saved.contains(id)) << id;
    EXPECT_EQ(saved[id].first, pattern(100, static_cast<std::uint8_t>(id.back()))) << id;
  }
  EXPECT_FALSE(saved.contains("old"));
}

TEST_F(PaneBuffersTest, PurgeKeepsRowsOfExactlyFourteenDays) {
  auto pane = register_pane("live", pane_, "w", "claude", std::nullopt);
  // Fourteen days are 14 * 86400 = 1209600 seconds. A row written exactly at that limit stays; one
  // second more and it goes.
  insert_row("exactly", kNow - 1209600);
  insert_row("a-second-older", kNow - 1209601);
  // Without new output the call would return before the purge, and both old rows would stay.
  print(pane, {1, 2, 3});
  ASSERT_TRUE(persist());
  auto saved = rows();
  EXPECT_TRUE(saved.contains("exactly"));
  EXPECT_FALSE(saved.contains("a-second-older"));
  EXPECT_TRUE(saved.contains("live"));
}

TEST_F(PaneBuffersTest, SavedOutputIsReadWithoutTheRegistry) {
  // A pane from an earlier run: no registry entry, only its row.
  ASSERT_TRUE(core::WorkspaceManager(*state().pool).save_pane_buffer("earlier", "w", {'h', 'i'}, kNow));
  // Bytes are answered as numbers, here 104 and 105.
  EXPECT_EQ(*get_persisted_pane_buffer(context(), "earlier"), Json::array({'h', 'i'}));
  EXPECT_EQ(*get_persisted_pane_buffer(context(), "never"), Json::array());

  // The number 42 is not a blob, so loading must fail and name the pane rather than answer an
  // empty array, which would look like a pane without a row.
  ASSERT_TRUE(state().pool->execute("UPDATE pane_buffers SET data = 42 WHERE pane_id = 'earlier'"));
  auto unreadable = get_persisted_pane_buffer(context(), "earlier");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, "saved output of pane earlier is not stored as bytes");

  ASSERT_TRUE(state().pool->execute("DROP TABLE pane_buffers"));
  auto failed = get_persisted_pane_buffer(context(), "earlier");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("no such table"), std::string::npos);
}

}  // namespace
}  // namespace desktop
