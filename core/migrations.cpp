/*
 * Keeps a SQLite store's schema current by running the numbered scripts that its bookkeeping table
 * does not list yet. A run creates that table if needed, refuses a history that does not fit the
 * given list, then walks the list in its own order, applying what is missing and comparing
 * checksums for the rest. Each script commits together with its row, so neither is left without
 * the other. A script's own failure and a failure of the bookkeeping carry different message
 * prefixes.
 */
#include "core/migrations.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <string>

#include <openssl/evp.h>

namespace core {

namespace {

// Once a script has shipped its text must never change: stores that applied it compare checksums and
// refuse to open on any difference, comments and white space included.
constexpr std::string_view kInit = R"sql(
CREATE TABLE IF NOT EXISTS workspaces (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    repo_path TEXT NOT NULL,
    branch TEXT NOT NULL,
    created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS agents (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
    parent_agent_id TEXT REFERENCES agents(id),
    kind TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'idle',
    last_status_at INTEGER NOT NULL
);
)sql";

constexpr std::string_view kWorkspaceState = R"sql(
CREATE TABLE IF NOT EXISTS workspace_state (
    workspace_id TEXT PRIMARY KEY REFERENCES workspaces(id) ON DELETE CASCADE,
    state_json TEXT NOT NULL,
    updated_at INTEGER NOT NULL
);
)sql";

constexpr std::string_view kFriends = R"sql(
CREATE TABLE IF NOT EXISTS identity (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS friends (
    id TEXT PRIMARY KEY,
    handle TEXT NOT NULL,
    friend_status TEXT NOT NULL DEFAULT 'pending_out',
    presence TEXT NOT NULL DEFAULT 'offline',
    agent_count INTEGER NOT NULL DEFAULT 0,
    last_seen INTEGER,
    added_at INTEGER NOT NULL
);
)sql";

// No foreign key ties these rows to a workspace, unlike those of workspace_state; the index serves
// lookups by workspace.
constexpr std::string_view kPaneBuffers = R"sql(
CREATE TABLE IF NOT EXISTS pane_buffers (
    pane_id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    data BLOB NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_pane_buffers_workspace ON pane_buffers(workspace_id);
)sql";

// SQLite accepts a NOT NULL column added to an existing table only with a non-null default, which
// rows already there then read as 0. ALTER TABLE has no IF NOT EXISTS, so a second run would fail
// on a duplicate column; the bookkeeping row is what prevents it.
constexpr std::string_view kWorkspacePosition = R"sql(
ALTER TABLE workspaces ADD COLUMN position INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kWorkspaceSecurity = R"sql(
CREATE TABLE IF NOT EXISTS workspace_security (
    workspace_id TEXT PRIMARY KEY,
    secure INTEGER NOT NULL DEFAULT 0
);
)sql";

constexpr std::string_view kPromptQueue = R"sql(
CREATE TABLE IF NOT EXISTS prompt_queue_items (
    id TEXT PRIMARY KEY,
    text TEXT NOT NULL,
    image_paths TEXT NOT NULL DEFAULT '[]',
    status TEXT NOT NULL DEFAULT 'queued',
    workspace_id TEXT,
    agent_id TEXT,
    target_label TEXT,
    created_at INTEGER NOT NULL,
    launched_at INTEGER
);

CREATE INDEX IF NOT EXISTS idx_prompt_queue_created ON prompt_queue_items(created_at);
)sql";

// run_migrations does not sort the entries, so a new script goes at the end with the next higher
// version, and the array size grows with it.
constexpr std::array<Migration, 7> kMigrations = {{
    {1, "init", kInit},
    {2, "workspace state", kWorkspaceState},
    {3, "friends", kFriends},
    {4, "pane buffers", kPaneBuffers},
    {5, "workspace position", kWorkspacePosition},
    {6, "workspace security", kWorkspaceSecurity},
    {7, "prompt queue", kPromptQueue},
}};

// Errors of the bookkeeping around the scripts (as opposed to a script's own failure).
template <class T>
Result<T> bookkeeping(Result<T> result) {
  if (!result) return fail("while executing migrations: " + result.error().message);
  return result;
}

// Rolls the migration's transaction back unless it was committed.
class MigrationTransaction {
 public:
  explicit MigrationTransaction(sqlite::Connection& connection) : connection_(connection) {}
  MigrationTransaction(const MigrationTransaction&) = delete;
  MigrationTransaction& operator=(const MigrationTransaction&) = delete;
  ~MigrationTransaction() {
    // After a successful COMMIT no transaction is open and nothing happens here. A destructor
    // cannot return the result of ROLLBACK, and the error that led here is already on its way to
    // the caller.
    if (connection_.in_transaction()) (void)connection_.execute("ROLLBACK");
  }

 private:
  sqlite::Connection& connection_;
};

// A table name cannot be a bound parameter, so it is spliced into the text. Just the first {table}
// is replaced, 7 being the marker's length; a statement without it makes replace throw
// std::out_of_range.
std::string table_sql(std::string_view statement) {
  std::string sql(statement);
  sql.replace(sql.find("{table}"), 7, kMigrationTable);
  return sql;
}

Result<> apply_migration(sqlite::Connection& connection, const Migration& migration) {
  const auto started = std::chrono::steady_clock::now();
  MigrationTransaction guard(connection);
  // IMMEDIATE takes SQLite's write lock at once, so a store held by another writer is noticed
  // before the script starts.
  QV_TRY_VOID(bookkeeping(connection.execute("BEGIN IMMEDIATE")));
  if (auto applied = connection.execute_script(migration.sql); !applied) {
    return fail("while executing migration " + std::to_string(migration.version) + ": " + applied.error().message);
  }
  // The duration is not known before the commit, so -1 holds its place. The row belongs to the
  // script's transaction: if this insert fails, the schema change is undone too.
  QV_TRY_VOID(bookkeeping(connection.execute(
      table_sql("INSERT INTO {table} (version, description, success, checksum, execution_time) "
                "VALUES (?, ?, TRUE, ?, -1)"),
      {migration.version, std::string(migration.description), migration_checksum(migration.sql)})));
  QV_TRY_VOID(bookkeeping(connection.execute("COMMIT")));
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  // Runs after the commit, so a failure here returns an error but leaves the migration applied
  // with -1 as its time; the next run takes it as done.
  QV_TRY_VOID(bookkeeping(connection.execute(table_sql("UPDATE {table} SET execution_time = ? WHERE version = ?"),
                                             {static_cast<std::int64_t>(elapsed.count()), migration.version})));
  return {};
}

}  // namespace

std::span<const Migration> embedded_migrations() { return kMigrations; }

sqlite::Blob migration_checksum(std::string_view sql) {
  sqlite::Blob digest(48);
  unsigned int length = 0;
  EVP_Digest(sql.data(), sql.size(), digest.data(), &length, EVP_sha384(), nullptr);
  digest.resize(length);
  return digest;
}

Result<> run_migrations(sqlite::Connection& connection, std::span<const Migration> migrations) {
  QV_TRY_VOID(bookkeeping(connection.execute(table_sql(
      "CREATE TABLE IF NOT EXISTS {table} (\n"
      "    version BIGINT PRIMARY KEY,\n"
      "    description TEXT NOT NULL,\n"
      "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
      "    success BOOLEAN NOT NULL,\n"
      "    checksum BLOB NOT NULL,\n"
      "    execution_time BIGINT NOT NULL\n"
      ")"))));

  // apply_migration writes only TRUE, so a false row was set by other means. It is looked for
  // before any script runs, so nothing is built on a half-changed schema.
  QV_TRY(auto partial, bookkeeping(connection.fetch_optional(
                           table_sql("SELECT version FROM {table} WHERE success = false ORDER BY version LIMIT 1"))));
  if (partial) {
    return fail("migration " + std::to_string(partial->integer(0)) +
                " is partially applied; fix it and remove its row from the " + std::string(kMigrationTable) +
                " table");
  }

  QV_TRY(auto rows, bookkeeping(connection.fetch_all(table_sql("SELECT version, checksum FROM {table} ORDER BY version"))));
  std::map<std::int64_t, sqlite::Blob> applied;
  for (const auto& row : rows) applied.emplace(row.integer(0), row.blob(1));

  for (const auto& [version, checksum] : applied) {
    const bool known = std::any_of(migrations.begin(), migrations.end(),
                                   [&](const Migration& m) { return m.version == version; });
    if (!known) {
      return fail("migration " + std::to_string(version) +
                  " was previously applied but is missing in the resolved migrations");
    }
  }

  for (const Migration& migration : migrations) {
    auto found = applied.find(migration.version);
    if (found == applied.end()) {
      QV_TRY_VOID(apply_migration(connection, migration));
    } else if (found->second != migration_checksum(migration.sql)) {
      // Noticed only when the loop gets here: missing lower versions have been applied by then,
      // higher ones have not. With rows 1 to 3 and a changed script 3, versions 1 and 2 pass their
      // check and 4 never runs.
      return fail("migration " + std::to_string(migration.version) + " was previously applied but has been modified");
    }
  }
  return {};
}

}  // namespace core
