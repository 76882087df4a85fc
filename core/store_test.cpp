/*
 * Exercises the connection pool against real database files in temporary folders, opening them
 * through `init_pool` so that the migrated tables are there to write to. The tests cover the
 * connection settings and limit, queue order and time-outs, closing by age and idleness,
 * transactions, error texts and exact storage of bytes. They shorten the pool's limits to keep
 * waits brief, and drive returns through scope: a connection goes back at the closing brace of the
 * block that holds it.
 */
#include "core/store.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/store_test_support.h"

namespace core {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<StorePool> open_pool(StoreOptions options) {
  auto pool = db::init_pool(std::move(options));
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in void
  // functions. The message is evaluated only on failure, when there is an error to read.
  EXPECT_TRUE(pool) << pool.error().message;
  return std::move(pool).value();
}

StoreOptions options_for(const testing::TempDir& dir) {
  StoreOptions options;
  options.file = dir / "quorvane.db";
  return options;
}

// Waits for `condition` up to a bound; the limits it waits on are the test's own shortened ones.
template <class Condition>
bool eventually(Condition condition) {
  // The bound is generous because a passing condition returns at once; only a failing test waits
  // the full five seconds.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look, in case the condition came true during the final sleep.
  return condition();
}

TEST(StorePoolTest, EveryPooledConnectionCarriesTheSettingsAndTheLimitIsFour) {
  testing::TempDir dir;
  StoreOptions options = options_for(dir);
  // Shortens the wait of the fifth borrower below, which is bound to time out. The limit of four
  // is left at its default, as that is what is being tested.
  options.acquire_timeout = 50ms;
  auto pool = open_pool(options);

  std::vector<PooledConnection> held;
  // Opening the pool left one idle connection, so the first round reuses it and the other three
  // open new ones. The settings check thus covers both kinds.
  for (int i = 0; i < 4; ++i) {
    auto connection = pool->acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    held.push_back(std::move(connection).value());
  }
  for (auto& connection : held) {
    EXPECT_EQ(connection->fetch_one("PRAGMA journal_mode")->text(0), "wal");
    EXPECT_EQ(connection->fetch_one("PRAGMA synchronous")->integer(0), 1);  // NORMAL
    EXPECT_EQ(connection->fetch_one("PRAGMA foreign_keys")->integer(0), 1);
    EXPECT_EQ(connection->fetch_one("PRAGMA busy_timeout")->integer(0), 5000);
  }
  EXPECT_EQ(pool->open_connections(), 4u);

  auto fifth = pool->acquire();
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().message, "pool timed out while waiting for an open connection");

  // Destroying the handle returns its connection to the idle set without closing it. The next
  // acquire reuses it, so the count stays at 4 (3 borrowed and 1 idle, then 4 borrowed).
  held.pop_back();
  auto after_release = pool->acquire();
  EXPECT_TRUE(after_release) << after_release.error().message;
  EXPECT_EQ(pool->open_connections(), 4u);
}

TEST(StorePoolTest, WaitingBorrowersAreServedInArrivalOrder) {
  testing::TempDir dir;
  StoreOptions options = options_for(dir);
  // With a single connection the borrowers are served strictly one after another, which makes
  // their order observable.
  options.max_connections = 1;
  auto pool = open_pool(options);

  auto only = pool->acquire();
  ASSERT_TRUE(only);
  std::mutex order_lock;
  std::vector<std::string> order;
  auto borrower = [&](std::string name) {
    // `name` is captured by value because the parameter is gone once the outer lambda returns,
    // while the thread still runs. The other captures outlive the threads, which are joined below.
    return std::thread([&, name] {
      auto connection = pool->acquire();
      EXPECT_TRUE(connection) << name << ": " << connection.error().message;
      // The name is recorded while the connection is still held: `connection` is declared first
      // and so released last. The next borrower cannot be served before this entry is in the list.
      std::lock_guard lock(order_lock);
      order.push_back(name);
    });
  };
  std::vector<std::thread> threads;
  for (const char* name : {"first", "second", "third"}) {
    const std::size_t waiting = threads.size() + 1;
    threads.push_back(borrower(name));
    // Each thread must be seen in the queue (1, then 2, then 3 waiting) before the next one
    // starts; otherwise the scheduler would decide the arrival order.
    ASSERT_TRUE(eventually([&] { return pool->waiting_borrowers() == waiting; }));
  }
  { PooledConnection released = std::move(only).value(); }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(pool->waiting_borrowers(), 0u);
}

TEST(StorePoolTest, ABorrowerThatGivesUpLeavesTheQueue) {
  testing::TempDir dir;
  StoreOptions options = options_for(dir);
  options.max_connections = 1;
  options.acquire_timeout = 30ms;
  auto pool = open_pool(options);
  {
    auto only = pool->acquire();
    ASSERT_TRUE(only);
    // The same thread holds the only connection, so nothing can come back during the wait and the
    // 30 ms time-out is certain.
    auto timed_out = pool->acquire();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(pool->waiting_borrowers(), 0u);
  }
  // By now the block has returned the connection. A ticket left over from the timed-out borrower
  // would sit at the front and make this acquire time out too.
  EXPECT_TRUE(pool->acquire());  // the queue is not stuck behind the one that left
}

TEST(StorePoolTest, IdleAndOldConnectionsAreClosed) {
  testing::TempDir dir;
  {
    StoreOptions options = options_for(dir);
    options.idle_timeout = 20ms;
    auto pool = open_pool(options);
    { auto connection = pool->acquire(); }
    // Polled, because the reaper closes the connection on its own thread some time after the 20 ms
    // have passed.
    EXPECT_TRUE(eventually([&] { return pool->open_connections() == 0; }));
    EXPECT_TRUE(pool->execute("SELECT 1"));  // a closed pool slot reopens on demand
  }
  {
    StoreOptions options = options_for(dir);
    options.max_lifetime = 1ms;
    auto pool = open_pool(options);
    auto connection = pool->acquire();
    ASSERT_TRUE(connection);
    // Sleeping 2 ms takes the connection past its 1 ms lifetime. It is then dropped during the
    // return itself, so the count can be checked at once, without polling.
    std::this_thread::sleep_for(2ms);
    { PooledConnection returned = std::move(connection).value(); }
    // Past its lifetime it is closed on return instead of going back to the idle set.
    EXPECT_EQ(pool->open_connections(), 0u);
  }
}

TEST(StorePoolTest, TransactionsCommitExplicitlyAndRollBackWhenDropped) {
  testing::TempDir dir;
  auto pool = open_pool(options_for(dir));
  // Runs outside any transaction, so it commits by itself and must survive whatever the later
  // blocks roll back.
  ASSERT_TRUE(pool->execute("INSERT INTO identity (key, value) VALUES ('kept', 'x')"));
  {
    auto transaction = pool->begin();
    ASSERT_TRUE(transaction);
    // The block ends without a commit, so the destructor rolls this row back. That also frees the
    // write lock, which the next `begin` needs.
    ASSERT_TRUE(transaction->connection().execute("INSERT INTO identity (key, value) VALUES ('dropped', 'x')"));
  }
  {
    auto transaction = pool->begin();
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(transaction->connection().execute("INSERT INTO identity (key, value) VALUES ('committed', 'x')"));
    ASSERT_TRUE(transaction->commit());
  }
  {
    // A borrower that began a transaction by hand and left it open: the pool rolls it back on return.
    auto connection = pool->acquire();
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->execute("BEGIN"));
    // The insert makes the hand-started transaction a writer, so the return has both a row to undo
    // and a write lock to free.
    ASSERT_TRUE((*connection)->execute("INSERT INTO identity (key, value) VALUES ('abandoned', 'x')"));
  }
  auto rows = pool->fetch_all("SELECT key FROM identity ORDER BY key");
  ASSERT_TRUE(rows);
  std::vector<std::string> keys;
  for (const auto& row : *rows) keys.push_back(row.text(0));
  // Sorted by key, so the order of insertion does not matter; the rows 'dropped' and 'abandoned'
  // must both be missing.
  EXPECT_EQ(keys, (std::vector<std::string>{"committed", "kept"}));
}

TEST(StorePoolTest, StatementErrorsCarryTheEnginesText) {
  testing::TempDir dir;
  auto pool = open_pool(options_for(dir));
  struct Case {
    const char* sql;
    sqlite::Params params;
    const char* error_fragment;
  };
  // The first case depends on foreign keys being switched on, since SQLite does not enforce them
  // by default. The last one is valid SQL, but `fetch_one` treats an empty result as an error.
  const Case cases[] = {
      {"INSERT INTO agents (id, workspace_id, kind, status, last_status_at) VALUES (?, ?, 'claude', 'idle', 1)",
       {std::string("a"), std::string("no-such-workspace")},
       "FOREIGN KEY constraint failed"},
      {"SELECT x FROM nowhere", {}, "no such table: nowhere"},
      {"SELECT ?", {}, "statement expects 1 parameters, got 0"},
      {"SELECT 1; SELECT 2", {}, "only one statement may be run at a time"},
      {"SELECT 1 WHERE 0", {}, "no rows returned"},
  };
  // All cases share one pool, so each also shows that a failed statement leaves the pool usable
  // for the next.
  for (const Case& c : cases) {
    auto result = pool->fetch_one(c.sql, c.params);
    ASSERT_FALSE(result) << c.sql;
    EXPECT_NE(result.error().message.find(c.error_fragment), std::string::npos)
        << c.sql << " -> " << result.error().message;
  }
}

TEST(StorePoolTest, UnopenableFileFailsTheOpening) {
  testing::TempDir dir;
  StoreOptions options;
  // SQLite creates a missing file but not a missing folder, so the very first connection fails and
  // `init_pool` returns that error before any migration runs.
  options.file = dir / "missing-folder" / "quorvane.db";
  auto pool = db::init_pool(options);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().message, "unable to open database file");
}

TEST(StorePoolTest, TextAndBlobsRoundTripByteForByte) {
  testing::TempDir dir;
  auto pool = open_pool(options_for(dir));
  // The explicit length of 9 keeps the embedded zero byte and the "end" after it; built from the
  // bare literal, the string would stop after 5 bytes. The bytes E9 and FF make it invalid as
  // UTF-8.
  const std::string not_utf8 = std::string("caf\xe9\xff\0end", 9);
  // Zeros at the start and at the end would expose code that treats a blob as a zero-terminated
  // string.
  const sqlite::Blob bytes = {0, 1, 2, 255, 0};
  ASSERT_TRUE(pool->execute("INSERT INTO pane_buffers (pane_id, workspace_id, data, updated_at) VALUES (?, ?, ?, 1)",
                            {not_utf8, std::string(), bytes}));
  ASSERT_TRUE(pool->execute("INSERT INTO pane_buffers (pane_id, workspace_id, data, updated_at) VALUES ('e', 'w', ?, 1)",
                            {sqlite::Blob{}}));
  // Looking the row up by the same odd text shows that it is bound whole as a parameter, not just
  // stored and read back whole.
  auto row = pool->fetch_one("SELECT pane_id, workspace_id, data FROM pane_buffers WHERE pane_id = ?", {not_utf8});
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(row->text(0), not_utf8);
  EXPECT_EQ(row->text(1), "");
  EXPECT_EQ(row->blob(2), bytes);
  auto empty = pool->fetch_one("SELECT data FROM pane_buffers WHERE pane_id = 'e'");
  ASSERT_TRUE(empty);
  // An empty blob must stay distinct from NULL, so both the null flag and the length are checked.
  EXPECT_FALSE(empty->is_null(0));
  EXPECT_TRUE(empty->blob(0).empty());
}

}  // namespace
}  // namespace core
