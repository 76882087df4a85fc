/*
 * Exercises the building of AppState on real temporary folders: a first start, a second start over
 * existing data, starts blocked by an obstacle, and the environment override. The tests look at
 * both the returned state and what is left on disk, and compare failures by their exact message.
 */
#include "desktop/app/init_state.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "core/store.h"
#include "core/store_test_support.h"
#include "desktop/panes/pane_registry.h"
#include "desktop/voice/voice_state.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

TEST(InitStateTest, FirstStartCreatesTheFoldersAndTheStoreAndStartsIdle) {
  core::testing::TempDir root;
  // Neither "nested" nor "data" exists yet, so the test also covers the creation of parent
  // folders.
  const fs::path data = root / "nested" / "data";
  auto state = init_state_in(data);
  ASSERT_TRUE(state) << state.error().message;

  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(fs::is_directory(data / "queue-images"));
  EXPECT_TRUE(fs::is_regular_file(data / "quorvane.db"));
  EXPECT_EQ((*state)->queue_images, data / "queue-images");
  ASSERT_NE((*state)->pool, nullptr);
  // The query needs the workspaces table, so it shows that the schema is in place and not merely
  // that a file was opened.
  EXPECT_TRUE((*state)->pool->fetch_one("SELECT COUNT(*) FROM workspaces"));
  ASSERT_NE((*state)->panes, nullptr);
  EXPECT_EQ((*state)->panes->size(), 0u);
  ASSERT_NE((*state)->voice, nullptr);
  EXPECT_FALSE((*state)->voice->is_recording());
  EXPECT_FALSE((*state)->voice->has_model());
}

TEST(InitStateTest, SecondStartReusesWhatIsThere) {
  core::testing::TempDir data;
  {
    // The inner scope drops the first state, and its hold on the pool, before the second start
    // opens the same store.
    auto first = init_state_in(data.path());
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE((*first)->pool->execute(
        "INSERT INTO workspaces (id, name, repo_path, branch, created_at) VALUES ('w', 'kept', '/r', 'main', 1)"));
  }
  // Written only now because the first start is what creates the queue-images folder.
  write_file(data / "queue-images" / "left-over.png", "png");
  auto second = init_state_in(data.path());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(fs::exists(data / "queue-images" / "left-over.png"));
  // The row went in through the first state's pool; reading it back shows that the store was kept
  // and not created afresh.
  EXPECT_EQ((*second)->pool->fetch_one("SELECT name FROM workspaces WHERE id = 'w'")->text(0), "kept");
}

// Each case gets a temporary folder of its own, so one obstacle cannot affect the next case.
TEST(InitStateTest, FailuresAreReturnedWithTheirCause) {
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path&)> prepare;  // makes the obstacle, answers the data directory
    std::string error;
  };
  const std::vector<Case> cases = {
      {"plain file named queue-images",
       [](const fs::path& root) {
         write_file(root / "queue-images", "not a folder");
         return root;
       },
       "Not a directory"},
      {"data directory is a file",
       [](const fs::path& root) {
         write_file(root / "data", "not a folder");
         return root / "data";
       },
       "Not a directory"},
      {"a folder in the data directory's path is a file",
       [](const fs::path& root) {
         write_file(root / "blocker", "x");
         return root / "blocker" / "data";
       },
       "Not a directory"},
      {"store with a modified migration",
       [](const fs::path& root) {
         {
           // The first open records the migrations. Overwriting one checksum with 48 zero bytes
           // makes the next open, inside init_state_in, find a mismatch for version 3.
           auto pool = core::db::init_pool(root / "quorvane.db");
           EXPECT_TRUE(pool);
           EXPECT_TRUE((*pool)->execute("UPDATE schema_migrations SET checksum = zeroblob(48) WHERE version = 3"));
         }
         return root;
       },
       "migration 3 was previously applied but has been modified"},
  };
  for (const Case& c : cases) {
    core::testing::TempDir root;
    const fs::path data = c.prepare(root.path());
    auto state = init_state_in(data);
    // ASSERT stops here if the start succeeds, since the next line may read the error only when
    // there is one.
    ASSERT_FALSE(state) << c.name;
    EXPECT_EQ(state.error().message, c.error) << c.name;
  }
}

TEST(InitStateTest, UsesTheDataDirectoryOverride) {
  core::testing::TempDir root;
  const fs::path data = root / "override";
  ASSERT_EQ(setenv("QUORVANE_DATA_DIR", data.c_str(), 1), 0);
  auto state = init_state();
  // Removed before the assertions: a failed ASSERT_TRUE leaves the test at once and would
  // otherwise keep the override set for later tests in this process.
  unsetenv("QUORVANE_DATA_DIR");
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_TRUE(fs::is_regular_file(data / "quorvane.db"));
}

}  // namespace
}  // namespace desktop
