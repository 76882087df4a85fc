/*
 * Checks the migrations against real store files in temporary folders. Most tests bring a file to
 * some earlier or damaged state with run_migrations or plain SQL, open it through db::init_pool,
 * and then read the result over a separate raw connection. The parameterised cases cover which
 * histories are accepted or refused, and what a refusal leaves behind. The remaining tests cover
 * the checksum, the rollback of a failing script, the value given to existing rows, and the exact
 * columns and foreign keys.
 */
#include "core/migrations.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/store.h"
#include "core/store_test_support.h"

namespace core {
namespace {

using sqlite::Connection;

Connection open_raw(const std::filesystem::path& file) {
  auto connection = Connection::open(file);
  EXPECT_TRUE(connection) << connection.error().message;
  return std::move(connection).value();
}

// Sorting by rowid gives the order of insertion. A BIGINT primary key is not an alias of rowid in
// SQLite (only INTEGER PRIMARY KEY is), so this can differ from the order of the versions and
// shows the sequence in which they were applied.
std::vector<std::int64_t> applied_versions_in_order(Connection& connection) {
  std::vector<std::int64_t> versions;
  auto rows = connection.fetch_all("SELECT version FROM schema_migrations ORDER BY rowid");
  EXPECT_TRUE(rows) << rows.error().message;
  for (const auto& row : *rows) versions.push_back(row.integer(0));
  return versions;
}

bool table_exists(Connection& connection, const std::string& name) {
  // sqlite_master lists indexes as well as tables, so index names can be asked for too.
  auto row = connection.fetch_optional("SELECT 1 FROM sqlite_master WHERE name = ?", {name});
  return row && row->has_value();
}

// One string per row, holding the values that would change if a migration were recorded again.
// installed_on counts whole seconds and could repeat in a quick test, so the nanosecond
// execution_time is compared with it.
std::vector<std::string> bookkeeping_snapshot(Connection& connection) {
  std::vector<std::string> snapshot;
  auto rows = connection.fetch_all("SELECT version, installed_on, execution_time, checksum FROM schema_migrations");
  EXPECT_TRUE(rows) << rows.error().message;
  for (const auto& row : *rows) snapshot.push_back(row.text(0) + "|" + row.text(1) + "|" + row.text(2) + "|" + row.text(3));
  return snapshot;
}

// Applies the first `count` embedded migrations, as an older build of the program would have.
void apply_first(const std::filesystem::path& file, std::size_t count) {
  Connection connection = open_raw(file);
  // count must not exceed the number of embedded migrations, since span::first does not check it.
  auto migrated = run_migrations(connection, embedded_migrations().first(count));
  ASSERT_TRUE(migrated) << migrated.error().message;
}

TEST(MigrationsTest, FreshStoreGetsSevenRecordedMigrationsInOrder) {
  testing::TempDir dir;
  auto pool = db::init_pool(dir / "quorvane.db");
  ASSERT_TRUE(pool) << pool.error().message;

  Connection connection = open_raw(dir / "quorvane.db");
  auto rows = connection.fetch_all(
      "SELECT version, description, success, checksum, execution_time, installed_on FROM schema_migrations "
      "ORDER BY rowid");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 7u);
  const std::vector<std::string> descriptions = {"init",    "workspace state",    "friends",     "pane buffers",
                                                 "workspace position", "workspace security", "prompt queue"};
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const auto& row = (*rows)[i];
    const Migration& embedded = embedded_migrations()[i];
    // Rows come in insertion order and versions start at 1, so index 2 must hold version 3,
    // "friends".
    EXPECT_EQ(row.integer(0), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(row.text(1), descriptions[i]);
    EXPECT_EQ(row.integer(2), 1);
    EXPECT_EQ(row.blob(3).size(), 48u);
    EXPECT_EQ(row.blob(3), migration_checksum(embedded.sql));
    // The row is inserted with -1 and gets its time in a later UPDATE; another value shows that
    // this second step ran.
    EXPECT_NE(row.integer(4), -1);
    EXPECT_GT(row.integer(4), 0);
    EXPECT_FALSE(row.text(5).empty());
  }
  for (const char* table : {"workspaces", "agents", "workspace_state", "identity", "friends", "pane_buffers",
                            "workspace_security", "prompt_queue_items", "idx_pane_buffers_workspace",
                            "idx_prompt_queue_created"}) {
    EXPECT_TRUE(table_exists(connection, table)) << table;
  }
}

TEST(MigrationsTest, ChecksumIsSha384OfTheScript) {
  // SHA-384 of "abc" (FIPS 180-2 example).
  const sqlite::Blob digest = migration_checksum("abc");
  const unsigned char expected_prefix[] = {0xcb, 0x00, 0x75, 0x3f, 0x45, 0xa3, 0x5e, 0x8b};
  // Fatal on purpose: the comparison below reads eight bytes from the digest and relies on its
  // length.
  ASSERT_EQ(digest.size(), 48u);
  EXPECT_TRUE(std::equal(std::begin(expected_prefix), std::end(expected_prefix), digest.begin()));
}

// Each case prepares a store file, then opens it with the embedded migrations.
struct OpeningCase {
  std::string name;
  std::function<void(const std::filesystem::path&)> prepare;
  std::optional<std::string> error;                // the opening's error text, none when it succeeds
  std::vector<std::int64_t> versions_afterwards;   // bookkeeping rows in insertion order
  std::vector<std::string> tables_absent;          // tables that must not exist afterwards
};

class MigrationOpeningTest : public ::testing::TestWithParam<OpeningCase> {};

TEST_P(MigrationOpeningTest, OpensOrRefuses) {
  const OpeningCase& c = GetParam();
  testing::TempDir dir;
  const auto file = dir / "quorvane.db";
  c.prepare(file);

  std::vector<std::string> rows_before;
  {
    // The inner scope ends this connection before init_pool opens the same file. A file with no
    // migrations applied has no bookkeeping table, and a snapshot of it would fail, hence the
    // check.
    Connection connection = open_raw(file);
    if (table_exists(connection, "schema_migrations")) rows_before = bookkeeping_snapshot(connection);
  }

  auto pool = db::init_pool(file);
  if (c.error) {
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().message, *c.error);
  } else {
    ASSERT_TRUE(pool) << pool.error().message;
  }

  // Read after refusals as well as successes: a refused store must keep the rows it had, with
  // nothing applied on top.
  Connection connection = open_raw(file);
  EXPECT_EQ(applied_versions_in_order(connection), c.versions_afterwards);
  for (const auto& table : c.tables_absent) EXPECT_FALSE(table_exists(connection, table)) << table;
  // Depends on the case's name, so the two must be changed together. Equal snapshots mean that no
  // row was rewritten, which the version list alone would not show.
  if (c.name == "reopening_applies_nothing") {
    EXPECT_EQ(bookkeeping_snapshot(connection), rows_before);
  }
}

// Grows with the embedded list, as do the sevens passed to apply_first and the row count and
// descriptions in the fresh-store test. The unknown-version case needs a number above the last
// one, so 8 has to move once it is embedded.
const std::vector<std::int64_t> kAll = {1, 2, 3, 4, 5, 6, 7};

// The last argument turns each case's name into the test's name, so names must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MigrationOpeningTest,
    ::testing::Values(
        OpeningCase{"missing_file_in_existing_folder", [](const auto&) {}, std::nullopt, kAll, {}},
        OpeningCase{"reopening_applies_nothing", [](const auto& file) { apply_first(file, 7); }, std::nullopt, kAll,
                    {}},
        OpeningCase{"bookkeeping_of_one_to_three_brings_four_to_seven",
                    [](const auto& file) { apply_first(file, 3); }, std::nullopt, kAll, {}},
        OpeningCase{"modified_checksum_of_three_stops_before_four",
                    [](const auto& file) {
                      apply_first(file, 3);
                      Connection connection = open_raw(file);
                      // The replacement has the right length, so the content alone differs. The
                      // run accepts 1 and 2, stops at 3 and never reaches 4, which is why the
                      // tables of later versions must be absent.
                      ASSERT_TRUE(connection.execute(
                          "UPDATE schema_migrations SET checksum = zeroblob(48) WHERE version = 3"));
                    },
                    "migration 3 was previously applied but has been modified", {1, 2, 3},
                    {"pane_buffers", "workspace_security", "prompt_queue_items"}},
        OpeningCase{"unknown_version_eight",
                    [](const auto& file) {
                      apply_first(file, 7);
                      Connection connection = open_raw(file);
                      // All seven embedded versions match here, so the extra row is the sole cause
                      // of the refusal.
                      ASSERT_TRUE(connection.execute(
                          "INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
                          "VALUES (8, 'later', TRUE, zeroblob(48), 1)"));
                    },
                    "migration 8 was previously applied but is missing in the resolved migrations",
                    {1, 2, 3, 4, 5, 6, 7, 8}, {}},
        OpeningCase{"success_false_is_partially_applied",
                    [](const auto& file) {
                      apply_first(file, 2);
                      Connection connection = open_raw(file);
                      // Version 3 is still pending, so the absence of its tables, identity and
                      // friends, shows that the flagged row is found before anything is applied.
                      ASSERT_TRUE(connection.execute("UPDATE schema_migrations SET success = FALSE WHERE version = 2"));
                    },
                    "migration 2 is partially applied; fix it and remove its row from the schema_migrations table",
                    {1, 2}, {"identity", "friends"}}),
    [](const auto& info) { return info.param.name; });

TEST(MigrationsTest, FailingScriptLeavesNeitherItsTablesNorABookkeepingRow) {
  testing::TempDir dir;
  Connection connection = open_raw(dir / "store.db");
  // The first statement of the broken script is valid and creates first_half before the second one
  // fails to parse. Its absence afterwards therefore proves a rollback, not merely a script that
  // never started.
  const std::vector<Migration> migrations = {
      embedded_migrations()[0],
      {2, "broken", "CREATE TABLE first_half (x INTEGER);\nCREATE TABLE second_half (;"},
  };
  auto migrated = run_migrations(connection, migrations);
  ASSERT_FALSE(migrated);
  // rfind with position 0 can match only at the start, so this tests the prefix that marks a
  // script's own failure.
  EXPECT_EQ(migrated.error().message.rfind("while executing migration 2: ", 0), 0u) << migrated.error().message;
  EXPECT_NE(migrated.error().message.find("syntax error"), std::string::npos) << migrated.error().message;
  EXPECT_FALSE(table_exists(connection, "first_half"));
  // Migration 1 committed in its own transaction before the broken one began, so its row survives.
  EXPECT_EQ(applied_versions_in_order(connection), std::vector<std::int64_t>{1});
  // An open transaction here would make the next BEGIN on this connection fail.
  EXPECT_FALSE(connection.in_transaction());
}

TEST(MigrationsTest, PositionColumnGivesExistingWorkspacesZero) {
  testing::TempDir dir;
  const auto file = dir / "quorvane.db";
  // Stops just before version 5, which adds the column, so the rows inserted below are older than
  // it.
  apply_first(file, 4);
  {
    Connection connection = open_raw(file);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(connection.execute("INSERT INTO workspaces (id, name, repo_path, branch, created_at) VALUES (?, 'w', '/r', 'main', ?)",
                                     {"w" + std::to_string(i), std::int64_t{100 + i}}));
    }
  }
  // Applies versions 5 to 7 to the store that already holds the three workspaces.
  ASSERT_TRUE(db::init_pool(file));
  Connection connection = open_raw(file);
  auto rows = connection.fetch_all("SELECT position FROM workspaces");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  for (const auto& row : *rows) EXPECT_EQ(row.integer(0), 0);
}

// The store file is read by every later version of the program, so its column order, declared types,
// constraints and defaults are part of the format.
TEST(MigrationsTest, TablesHaveTheirDeclaredColumns) {
  testing::TempDir dir;
  ASSERT_TRUE(db::init_pool(dir / "quorvane.db"));
  Connection connection = open_raw(dir / "quorvane.db");
  // name type notnull default pk
  const std::map<std::string, std::vector<std::string>> expected = {
      {"workspaces",
       {"id TEXT 0 - 1", "name TEXT 1 - 0", "repo_path TEXT 1 - 0", "branch TEXT 1 - 0", "created_at INTEGER 1 - 0",
        "position INTEGER 1 0 0"}},
      {"agents",
       {"id TEXT 0 - 1", "workspace_id TEXT 1 - 0", "parent_agent_id TEXT 0 - 0", "kind TEXT 1 - 0",
        "status TEXT 1 'idle' 0", "last_status_at INTEGER 1 - 0"}},
      {"workspace_state", {"workspace_id TEXT 0 - 1", "state_json TEXT 1 - 0", "updated_at INTEGER 1 - 0"}},
      {"identity", {"key TEXT 0 - 1", "value TEXT 1 - 0"}},
      {"friends",
       {"id TEXT 0 - 1", "handle TEXT 1 - 0", "friend_status TEXT 1 'pending_out' 0", "presence TEXT 1 'offline' 0",
        "agent_count INTEGER 1 0 0", "last_seen INTEGER 0 - 0", "added_at INTEGER 1 - 0"}},
      {"pane_buffers",
       {"pane_id TEXT 0 - 1", "workspace_id TEXT 1 - 0", "data BLOB 1 - 0", "updated_at INTEGER 1 - 0"}},
      {"workspace_security", {"workspace_id TEXT 0 - 1", "secure INTEGER 1 0 0"}},
      {"prompt_queue_items",
       {"id TEXT 0 - 1", "text TEXT 1 - 0", "image_paths TEXT 1 '[]' 0", "status TEXT 1 'queued' 0",
        "workspace_id TEXT 0 - 0", "agent_id TEXT 0 - 0", "target_label TEXT 0 - 0", "created_at INTEGER 1 - 0",
        "launched_at INTEGER 0 - 0"}},
      {"schema_migrations",
       {"version BIGINT 0 - 1", "description TEXT 1 - 0", "installed_on TIMESTAMP 1 CURRENT_TIMESTAMP 0",
        "success BOOLEAN 1 - 0", "checksum BLOB 1 - 0", "execution_time BIGINT 1 - 0"}},
  };
  for (const auto& [table, columns] : expected) {
    auto rows = connection.fetch_all("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)", {table});
    ASSERT_TRUE(rows) << rows.error().message;
    std::vector<std::string> actual;
    for (const auto& row : *rows) {
      // Builds "name type notnull default pk", with "-" for no default. A default is reported as
      // written in the SQL, so text keeps its quotes, as in "status TEXT 1 'idle' 0". A TEXT
      // primary key shows notnull 0, because SQLite does not imply NOT NULL for it.
      actual.push_back(row.text(0) + " " + row.text(1) + " " + row.text(2) + " " +
                       (row.is_null(3) ? std::string("-") : row.text(3)) + " " + row.text(4));
    }
    // Whole lists are compared, so an extra or moved column fails too; position comes last in
    // workspaces because ALTER TABLE appends.
    EXPECT_EQ(actual, columns) << table;
  }

  // Foreign keys: agents and saved state follow their workspace; the other workspace ids are plain text.
  auto keys = connection.fetch_all(
      "SELECT m.name, f.\"table\", f.\"from\", f.\"to\", f.on_delete FROM sqlite_master m, "
      "pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY m.name, f.\"from\"");
  ASSERT_TRUE(keys);
  std::vector<std::string> actual_keys;
  for (const auto& row : *keys) {
    actual_keys.push_back(row.text(0) + "." + row.text(2) + " -> " + row.text(1) + "." + row.text(3) + " " + row.text(4));
  }
  // The query covers every table, so a foreign key added elsewhere fails this as well. NO ACTION
  // is what SQLite reports when a key has no ON DELETE clause.
  EXPECT_EQ(actual_keys, (std::vector<std::string>{"agents.parent_agent_id -> agents.id NO ACTION",
                                                   "agents.workspace_id -> workspaces.id CASCADE",
                                                   "workspace_state.workspace_id -> workspaces.id CASCADE"}));
}

}  // namespace
}  // namespace core
