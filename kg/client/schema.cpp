/*
 * Takes a graph database of whatever age to one layout by running fixed lists of SQL in dependency
 * order on a single connection. ensure_event_schema holds a session lock around ensure_layout,
 * which creates tables, tries the vector parts, merges duplicate File nodes, builds indexes and
 * then reads the version marker. The DDL lists use IF NOT EXISTS and run on each call; the data
 * rewrite in kRenovation runs only while the marker differs from kSchemaVersion. Errors travel up
 * as results and end the run, except in the vector step, which logs and lets the rest go on.
 */
#include "kg/client/schema.h"

#include <array>
#include <span>
#include <string>

#include "core/log.h"

namespace kg {
namespace {

auto& logger() { return core::log("quorvane_kg::schema"); }

// Serialises schema work across every process that shares the database.
constexpr std::string_view kSchemaLockKey = "7201594388101";

// pgcrypto comes first because the table defaults call gen_random_uuid(). CREATE TABLE IF NOT
// EXISTS leaves an existing kg_node as it is, so a column added after version 1 needs its own
// ALTER; adding it to the CREATE text alone would never reach an older graph. The updated_at ALTER
// stamps existing rows with the time of the migration, which the first renovation step then
// replaces with created_at.
constexpr std::array kBaseBlock = {
    "CREATE EXTENSION IF NOT EXISTS pgcrypto",
    "CREATE TABLE IF NOT EXISTS kg_node (id UUID PRIMARY KEY DEFAULT gen_random_uuid(), kind TEXT NOT NULL, "
    "label TEXT NOT NULL, body TEXT, workspace_id TEXT, created_by_agent TEXT, "
    "created_at TIMESTAMPTZ NOT NULL DEFAULT now())",
    "CREATE TABLE IF NOT EXISTS kg_edge (id UUID PRIMARY KEY DEFAULT gen_random_uuid(), "
    "from_node_id UUID NOT NULL REFERENCES kg_node(id) ON DELETE CASCADE, "
    "to_node_id UUID NOT NULL REFERENCES kg_node(id) ON DELETE CASCADE, edge_type TEXT NOT NULL, "
    "created_at TIMESTAMPTZ NOT NULL DEFAULT now(), UNIQUE (from_node_id, to_node_id, edge_type))",
    "CREATE TABLE IF NOT EXISTS kg_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "ALTER TABLE kg_node ADD COLUMN IF NOT EXISTS org_id TEXT",
    "ALTER TABLE kg_node ADD COLUMN IF NOT EXISTS team_id TEXT",
    "ALTER TABLE kg_node ADD COLUMN IF NOT EXISTS updated_at TIMESTAMPTZ NOT NULL DEFAULT now()",
    "ALTER TABLE kg_node ADD COLUMN IF NOT EXISTS archived_at TIMESTAMPTZ",
    "ALTER TABLE kg_node ADD COLUMN IF NOT EXISTS outcome TEXT",
    "ALTER TABLE kg_node ADD COLUMN IF NOT EXISTS shipped_in TEXT",
    "ALTER TABLE kg_node ADD COLUMN IF NOT EXISTS anchor_key TEXT",
};

// Order matters: the column needs the vector type from the extension, and the index needs the
// column. These statements stand apart from kBaseBlock because they may fail without stopping the
// layout.
constexpr std::array kSemanticBlock = {
    "CREATE EXTENSION IF NOT EXISTS vector",
    "ALTER TABLE kg_node ADD COLUMN IF NOT EXISTS embedding vector(384)",
    "CREATE INDEX IF NOT EXISTS kg_node_embedding ON kg_node USING hnsw (embedding vector_cosine_ops)",
};

// kg_org, kg_team and kg_membership must stay in this order, since each later table references the
// earlier ones. Deleting an organisation removes its teams and memberships, while deleting a team
// only clears team_id on the memberships. UNIQUE (person_id, org_id) gives a person one
// membership, and so at most one team, per organisation.
constexpr std::array kTelemetryAndTenancy = {
    "CREATE TABLE IF NOT EXISTS kg_event (id UUID PRIMARY KEY DEFAULT gen_random_uuid(), "
    "ts TIMESTAMPTZ NOT NULL DEFAULT now(), operation TEXT NOT NULL, kind TEXT NOT NULL, workspace_id TEXT, "
    "agent_id TEXT, org_id TEXT, team_id TEXT, person_id TEXT, node_count INT, grounding_hits INT, latency_ms INT, "
    "ok BOOLEAN NOT NULL DEFAULT true, tokens_in INT, tokens_out INT, prompt_sha TEXT, error TEXT)",
    "CREATE TABLE IF NOT EXISTS kg_usage_snapshot (id UUID PRIMARY KEY DEFAULT gen_random_uuid(), "
    "ts TIMESTAMPTZ NOT NULL DEFAULT now(), source TEXT NOT NULL, used_minor BIGINT NOT NULL, limit_minor BIGINT, "
    "currency TEXT NOT NULL, exponent INT NOT NULL DEFAULT 2, org_id TEXT, person_id TEXT)",
    "CREATE TABLE IF NOT EXISTS kg_outcome (id UUID PRIMARY KEY DEFAULT gen_random_uuid(), "
    "ts TIMESTAMPTZ NOT NULL DEFAULT now(), workspace_id TEXT, kind TEXT NOT NULL, ref_id TEXT NOT NULL, "
    "title TEXT, org_id TEXT, person_id TEXT, UNIQUE (kind, ref_id))",
    "CREATE TABLE IF NOT EXISTS kg_org (id UUID PRIMARY KEY DEFAULT gen_random_uuid(), name TEXT NOT NULL, "
    "source TEXT NOT NULL DEFAULT 'explicit', created_by TEXT, created_at TIMESTAMPTZ NOT NULL DEFAULT now())",
    "CREATE TABLE IF NOT EXISTS kg_team (id UUID PRIMARY KEY DEFAULT gen_random_uuid(), "
    "org_id UUID NOT NULL REFERENCES kg_org(id) ON DELETE CASCADE, name TEXT NOT NULL, "
    "created_at TIMESTAMPTZ NOT NULL DEFAULT now())",
    "CREATE TABLE IF NOT EXISTS kg_membership (id UUID PRIMARY KEY DEFAULT gen_random_uuid(), "
    "person_id TEXT NOT NULL, org_id UUID NOT NULL REFERENCES kg_org(id) ON DELETE CASCADE, "
    "team_id UUID REFERENCES kg_team(id) ON DELETE SET NULL, role TEXT NOT NULL DEFAULT 'member', "
    "created_at TIMESTAMPTZ NOT NULL DEFAULT now(), UNIQUE (person_id, org_id))",
};

// After kg_node_file_path, which needs the duplicate File nodes merged first.
constexpr std::array kIndexes = {
    "CREATE UNIQUE INDEX IF NOT EXISTS kg_node_anchor_key ON kg_node (kind, anchor_key) WHERE anchor_key IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS kg_node_fts ON kg_node USING gin "
    "(to_tsvector('english', coalesce(label,'') || ' ' || coalesce(body,'')))",
    "CREATE INDEX IF NOT EXISTS kg_node_kind ON kg_node (kind)",
    "CREATE INDEX IF NOT EXISTS kg_node_workspace ON kg_node (workspace_id)",
    "CREATE INDEX IF NOT EXISTS kg_edge_from ON kg_edge (from_node_id)",
    "CREATE INDEX IF NOT EXISTS kg_edge_to ON kg_edge (to_node_id)",
    "CREATE INDEX IF NOT EXISTS kg_event_ts ON kg_event (ts)",
    "CREATE INDEX IF NOT EXISTS kg_event_workspace ON kg_event (workspace_id)",
    "CREATE INDEX IF NOT EXISTS kg_event_operation ON kg_event (operation)",
    "CREATE INDEX IF NOT EXISTS kg_event_org ON kg_event (org_id)",
    "CREATE INDEX IF NOT EXISTS kg_usage_snapshot_ts ON kg_usage_snapshot (ts)",
    "CREATE INDEX IF NOT EXISTS kg_usage_snapshot_source ON kg_usage_snapshot (source)",
    "CREATE INDEX IF NOT EXISTS kg_outcome_ts ON kg_outcome (ts)",
    "CREATE INDEX IF NOT EXISTS kg_outcome_workspace ON kg_outcome (workspace_id)",
    "CREATE INDEX IF NOT EXISTS kg_team_org ON kg_team (org_id)",
    "CREATE INDEX IF NOT EXISTS kg_membership_person ON kg_membership (person_id)",
    "CREATE INDEX IF NOT EXISTS kg_membership_org ON kg_membership (org_id)",
    "CREATE INDEX IF NOT EXISTS kg_node_org ON kg_node (org_id)",
};

// Duplicate File nodes of one path would make the unique path index fail for ever: the oldest node of
// each path stays, the others' edges move to it, then they go.
constexpr std::array kMergeDuplicateFiles = {
    "CREATE TEMP TABLE kg_file_merge ON COMMIT DROP AS "
    "SELECT id AS dup_id, first_value(id) OVER (PARTITION BY label ORDER BY created_at, id) AS keep_id "
    "FROM kg_node WHERE kind = 'File'",
    "DELETE FROM kg_file_merge WHERE dup_id = keep_id",
    "INSERT INTO kg_edge (from_node_id, to_node_id, edge_type, created_at) "
    "SELECT coalesce(f.keep_id, e.from_node_id), coalesce(t.keep_id, e.to_node_id), e.edge_type, e.created_at "
    "FROM kg_edge e LEFT JOIN kg_file_merge f ON f.dup_id = e.from_node_id "
    "LEFT JOIN kg_file_merge t ON t.dup_id = e.to_node_id WHERE f.dup_id IS NOT NULL OR t.dup_id IS NOT NULL "
    "ON CONFLICT (from_node_id, to_node_id, edge_type) DO NOTHING",
    "DELETE FROM kg_node WHERE id IN (SELECT dup_id FROM kg_file_merge)",
    "CREATE UNIQUE INDEX IF NOT EXISTS kg_node_file_path ON kg_node (label) WHERE kind = 'File'",
};

// renovate_v2 addresses these by position: 0 runs first, 1 and 2 only when kg_attempt_detail
// exists, 3 onwards in order, so inserting a statement means adjusting the indexes there.
// shipped_in is filled before the RESULTED_IN edges and Outcome nodes it reads are deleted. File
// nodes are checked last, when only surviving edges count. The archiving step ranks newest first:
// of 'Use Postgres' (2 January) and 'use postgres' (3 January) in one workspace, the second gets
// rank 1 and stays, the first gets rank 2 and is archived.
constexpr std::array kRenovation = {
    "UPDATE kg_node SET updated_at = created_at",
    "UPDATE kg_node n SET outcome = d.outcome, "
    "body = CASE WHEN n.body IS NULL OR n.body = '' THEN d.notes ELSE n.body END "
    "FROM kg_attempt_detail d WHERE d.node_id = n.id",
    "DROP TABLE kg_attempt_detail",
    "UPDATE kg_node n SET shipped_in = o.label || ' · ' || coalesce(o.body, '') FROM kg_edge e "
    "JOIN kg_node o ON o.id = e.to_node_id AND o.kind = 'Outcome' "
    "WHERE e.from_node_id = n.id AND e.edge_type = 'RESULTED_IN' AND n.shipped_in IS NULL",
    "DELETE FROM kg_edge WHERE edge_type NOT IN ('ABOUT', 'RELATES_TO', 'SUPERSEDES')",
    "DELETE FROM kg_node WHERE kind IN ('Agent', 'Person', 'Workspace', 'Project', 'Task', 'Outcome')",
    "UPDATE kg_node SET archived_at = now() WHERE id IN (SELECT id FROM (SELECT id, row_number() OVER "
    "(PARTITION BY kind, lower(label), coalesce(workspace_id, '') ORDER BY created_at DESC) AS rank FROM kg_node "
    "WHERE kind IN ('Decision', 'Note', 'Interface') AND archived_at IS NULL) ranked WHERE rank > 1)",
    "DELETE FROM kg_node n WHERE kind = 'File' AND NOT EXISTS "
    "(SELECT 1 FROM kg_edge e WHERE e.from_node_id = n.id OR e.to_node_id = n.id)",
};

// Stops at the first failure and returns its error. Statements that already ran stay applied
// unless the caller opened a transaction around the call.
core::Result<> run_all(Connection& connection, std::span<const char* const> statements) {
  for (const char* statement : statements) {
    auto done = connection.exec(statement);
    if (!done) return std::unexpected(done.error());
  }
  return {};
}

// Runs `body` inside one transaction: everything it did commits, or nothing does.
template <class Body>
core::Result<> in_transaction(Connection& connection, Body body) {
  QV_TRY_VOID(connection.exec("BEGIN"));
  auto done = body();
  if (!done) {
    (void)connection.exec("ROLLBACK");
    // The result of ROLLBACK is dropped so that the caller sees the error that made the body fail.
    return done;
  }
  auto committed = connection.exec("COMMIT");
  if (!committed) return std::unexpected(committed.error());
  return {};
}

// to_regclass yields NULL for an unknown name instead of raising an error, so the check can run
// inside a transaction without aborting it. It finds indexes as well as tables, which
// ensure_layout relies on. PostgreSQL writes a true boolean as "t" in text form.
core::Result<bool> has_relation(Connection& connection, std::string_view name) {
  QV_TRY(Rows rows, connection.exec("SELECT to_regclass($1) IS NOT NULL AS present", {std::string(name)}));
  return rows.text(0, 0) == "t";
}

// Must be called with no transaction open: a failed statement would abort that transaction and
// with it everything that follows. The first failure ends the loop, as the later statements depend
// on the earlier ones, so one call logs at most one warning.
void semantic_block(Connection& connection) {
  for (const char* statement : kSemanticBlock) {
    auto done = connection.exec(statement);
    if (!done) {
      logger().warn("semantic-search DDL skipped ({}): {}", statement, done.error().message);
      return;
    }
  }
}

// Expects to run inside in_transaction, because a stop halfway would leave details folded or edges
// deleted with no way back.
core::Result<> renovate_v2(Connection& connection) {
  QV_TRY_VOID(connection.exec(kRenovation[0]));
  QV_TRY(bool has_details, has_relation(connection, "kg_attempt_detail"));
  // A new database has no kg_attempt_detail, and an UPDATE naming a missing table would fail the
  // whole renovation.
  if (has_details) {
    QV_TRY_VOID(connection.exec(kRenovation[1]));
    QV_TRY_VOID(connection.exec(kRenovation[2]));
  }
  QV_TRY_VOID(run_all(connection, std::span(kRenovation).subspan(3)));
  return {};
}

// Needs kg_meta, so kBaseBlock must have run. An empty string means that no marker row exists, as
// in a version-1 or newly created database.
core::Result<std::string> schema_version(Connection& connection) {
  QV_TRY(Rows rows, connection.exec("SELECT value FROM kg_meta WHERE key = 'schema_version'"));
  return rows.size() == 0 ? std::string() : rows.text(0, 0);
}

core::Result<> ensure_layout(Connection& connection) {
  QV_TRY_VOID(run_all(connection, kBaseBlock));
  semantic_block(connection);
  QV_TRY_VOID(run_all(connection, kTelemetryAndTenancy));
  QV_TRY(bool has_path_index, has_relation(connection, "kg_node_file_path"));
  // The merge needs a transaction for its temporary table: ON COMMIT DROP would otherwise remove
  // it as soon as the creating statement ended. The unique index is created last in the same
  // transaction, so its presence proves that the merge is complete and lets later calls skip it.
  if (!has_path_index) {
    QV_TRY_VOID(in_transaction(connection, [&] { return run_all(connection, kMergeDuplicateFiles); }));
  }
  QV_TRY_VOID(run_all(connection, kIndexes));
  QV_TRY(std::string version, schema_version(connection));
  // The comparison is exact: a value other than "2", or none, leads to renovation. An empty
  // database passes through it too, with no rows to change, and so gets its marker.
  if (version == kSchemaVersion) return {};
  // Renovation and marker share one transaction. If the marker could be lost after the rewrite,
  // the next call would reset updated_at again and wipe out newer change times.
  QV_TRY_VOID(in_transaction(connection, [&]() -> core::Result<> {
    QV_TRY_VOID(renovate_v2(connection));
    QV_TRY_VOID(connection.exec("INSERT INTO kg_meta (key, value) VALUES ('schema_version', $1) "
                                "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                                {std::string(kSchemaVersion)}));
    return {};
  }));
  logger().info("knowledge graph renovated to schema v2");
  return {};
}

}  // namespace

// The lock belongs to the database session, so locking, DDL and unlocking must use the same leased
// connection.
core::Result<> ensure_event_schema(Pool& pool) {
  QV_TRY(Lease lease, pool.acquire());
  Connection& connection = *lease;
  QV_TRY_VOID(connection.exec("SELECT pg_advisory_lock($1::bigint)", {std::string(kSchemaLockKey)}));
  // The result is kept rather than returned at once, so the unlock below also runs after a
  // failure. A healthy connection that went back to the pool with the lock would block callers on
  // other sessions.
  auto done = ensure_layout(connection);
  // A connection that broke took its session lock with it.
  if (connection.healthy()) (void)connection.exec("SELECT pg_advisory_unlock($1::bigint)", {std::string(kSchemaLockKey)});
  return done;
}

}  // namespace kg
