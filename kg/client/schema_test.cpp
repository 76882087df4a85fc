/*
 * Runs the schema code against real PostgreSQL databases, one per test, and inspects the catalogue
 * and rows afterwards. Starting points are an empty database, one built from kSchemaSql, one where
 * the vector extension cannot install, and a version-1 graph from kSchemaOne. KG_REQUIRE_SERVER
 * creates the database or skips the test, pool_for opens it, and scalar and node turn a single
 * value into text for comparison. The last two tests cover what is hard to see from one good run:
 * concurrent callers and a rollback in mid-renovation.
 */
#include "kg/client/schema.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "core/child_process.h"
#include "core/log.h"
#include "kg/client/test_support/test_database.h"

namespace kg {
namespace {
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing log shows up as zero
// occurrences.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string scalar(Pool& pool, const std::string& sql) {
  auto rows = pool.exec(sql);
  EXPECT_TRUE(rows) << rows.error().message << "\n" << sql;
  if (!rows || rows->size() == 0) return "<none>";
  return rows->optional_text(0, 0).value_or("<null>");
}

std::shared_ptr<Pool> pool_for(const testing::TestDatabase& db) { return Pool::create(parse_pg_url(db.url()).value()); }

// Leaves out indexes that back primary keys and unique constraints, which share their constraint's
// name. The backslash makes LIKE take the underscore literally; alone it would match any
// character. The expected 20 are the 18 in kIndexes plus kg_node_embedding and kg_node_file_path.
constexpr const char* kIndexCount =
    "SELECT count(*) FROM pg_indexes WHERE schemaname = 'public' AND indexname LIKE 'kg\\_%' "
    "AND indexname NOT IN (SELECT conname FROM pg_constraint)";

// A graph as older graph servers left it: no marker, attempt details in their own table, outcome nodes
// linked by RESULTED_IN, decisions that differ only in case, and two File nodes of one path.
constexpr const char* kSchemaOne = R"sql(
CREATE EXTENSION pgcrypto;
CREATE TABLE kg_node (id UUID PRIMARY KEY DEFAULT gen_random_uuid(), kind TEXT NOT NULL, label TEXT NOT NULL,
  body TEXT, workspace_id TEXT, created_by_agent TEXT, created_at TIMESTAMPTZ NOT NULL DEFAULT now());
CREATE TABLE kg_edge (id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  from_node_id UUID NOT NULL REFERENCES kg_node(id) ON DELETE CASCADE,
  to_node_id UUID NOT NULL REFERENCES kg_node(id) ON DELETE CASCADE, edge_type TEXT NOT NULL,
  created_at TIMESTAMPTZ NOT NULL DEFAULT now(), UNIQUE (from_node_id, to_node_id, edge_type));
CREATE TABLE kg_attempt_detail (node_id UUID, task_node_id UUID, outcome TEXT, notes TEXT);
INSERT INTO kg_node (id, kind, label, body, workspace_id, created_at) VALUES
  ('00000000-0000-0000-0000-000000000001', 'Attempt', 'try cache', NULL, 'w', '2024-01-01'),
  ('00000000-0000-0000-0000-000000000002', 'Decision', 'Use Postgres', 'b', 'w', '2024-01-02'),
  ('00000000-0000-0000-0000-000000000003', 'Decision', 'use postgres', 'b', 'w', '2024-01-03'),
  ('00000000-0000-0000-0000-000000000004', 'Decision', 'use postgres', 'b', 'other', '2024-01-01'),
  ('00000000-0000-0000-0000-000000000005', 'Outcome', 'PR 7', 'https://x/7', 'w', '2024-01-01'),
  ('00000000-0000-0000-0000-000000000006', 'Outcome', 'PR 8', NULL, 'w', '2024-01-01'),
  ('00000000-0000-0000-0000-000000000007', 'Decision', 'stamped', NULL, 'w', '2024-01-01'),
  ('00000000-0000-0000-0000-000000000008', 'File', 'src/a.rs', NULL, 'w', '2024-01-01'),
  ('00000000-0000-0000-0000-000000000009', 'File', 'src/a.rs', NULL, 'w', '2024-02-01'),
  ('00000000-0000-0000-0000-00000000000a', 'File', 'src/lonely.rs', NULL, 'w', '2024-01-01'),
  ('00000000-0000-0000-0000-00000000000b', 'Agent', 'claude', NULL, 'w', '2024-01-01'),
  ('00000000-0000-0000-0000-00000000000c', 'Note', 'use postgres', NULL, 'w', '2024-01-01');
INSERT INTO kg_attempt_detail VALUES ('00000000-0000-0000-0000-000000000001', NULL, 'failure', 'it thrashed');
INSERT INTO kg_edge (from_node_id, to_node_id, edge_type) VALUES
  ('00000000-0000-0000-0000-000000000003', '00000000-0000-0000-0000-000000000005', 'RESULTED_IN'),
  ('00000000-0000-0000-0000-000000000004', '00000000-0000-0000-0000-000000000006', 'RESULTED_IN'),
  ('00000000-0000-0000-0000-000000000003', '00000000-0000-0000-0000-000000000009', 'ABOUT'),
  ('00000000-0000-0000-0000-000000000002', '00000000-0000-0000-0000-000000000008', 'ABOUT'),
  ('00000000-0000-0000-0000-00000000000b', '00000000-0000-0000-0000-00000000000a', 'OWNS');
)sql";

std::string node(Pool& pool, const char* column, const char* id_suffix) {
  return scalar(pool, std::string("SELECT ") + column + "::text FROM kg_node WHERE id = '00000000-0000-0000-0000-" +
                          id_suffix + "'");
}

TEST(GraphSchema, AnEmptyDatabaseGetsEveryTableTwentyIndexesAndTheMarker) {
  KG_REQUIRE_SERVER(db);
  auto pool = pool_for(db);
  ASSERT_TRUE(ensure_event_schema(*pool));
  EXPECT_EQ(scalar(*pool, kIndexCount), "20");
  EXPECT_EQ(scalar(*pool, "SELECT value FROM kg_meta WHERE key = 'schema_version'"), "2");
  // Three tables come from kBaseBlock and six from kTelemetryAndTenancy.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM pg_tables WHERE tablename LIKE 'kg\\_%'"), "9");
  ASSERT_TRUE(ensure_event_schema(*pool)) << "a second call only repeats idempotent statements";
  EXPECT_EQ(scalar(*pool, kIndexCount), "20");
}

TEST(GraphSchema, ADatabaseBornFromTheFirstStartScriptGainsTheAnchorKeyWithoutRenovation) {
  KG_REQUIRE_SERVER(db);
  // ON_ERROR_STOP makes psql exit with a failure at the first SQL error; by default it would carry
  // on and the script could seem to succeed. -X keeps a personal psqlrc from changing the run.
  auto psql = core::run_child({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", db.url()},
                              {.stdin_text = std::string(kSchemaSql)});
  ASSERT_TRUE(psql && psql->succeeded()) << (psql ? psql->err : psql.error().message);
  // The two dates differ on purpose: renovation sets updated_at to created_at, so a surviving June
  // date proves that it did not run.
  db.exec("INSERT INTO kg_node (kind, label, created_at, updated_at) VALUES ('Note', 'n', '2024-01-01', '2024-06-01')");
  auto pool = pool_for(db);
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM information_schema.columns WHERE column_name = 'anchor_key'"), "0");
  ASSERT_TRUE(ensure_event_schema(*pool));
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM information_schema.columns WHERE column_name = 'anchor_key'"), "1");
  EXPECT_EQ(scalar(*pool, kIndexCount), "20");
  EXPECT_EQ(scalar(*pool, "SELECT updated_at::date::text FROM kg_node"), "2024-06-01") << "renovation would reset it";
}

TEST(GraphSchema, WithoutTheVectorExtensionTheGraphKeepsFullTextOnlyWithOneWarning) {
  KG_REQUIRE_SERVER(db);
  // The process id keeps parallel test runs from sharing a log file.
  fs::path log = fs::temp_directory_path() / ("quorvane-schema-log-" + std::to_string(::getpid()) + ".txt");
  fs::remove(log);
  core::LogSettings settings;
  settings.filter = *core::LogFilter::parse("quorvane_kg=info");
  // Colour codes around the level could keep the plain " WARN " search from matching.
  settings.colour = false;
  ASSERT_TRUE(core::install_file_logger(log, settings));
  // A type already named "vector" makes the extension fail to install, as on a server without pgvector.
  db.exec("CREATE DOMAIN vector AS integer");
  auto pool = pool_for(db);
  ASSERT_TRUE(ensure_event_schema(*pool));
  std::string logged = read_file(log);
  fs::remove(log);
  // Three statements depend on the extension, yet one warning is expected, because semantic_block
  // gives up at the first failure.
  EXPECT_EQ(occurrences(logged, " WARN "), 1) << logged;
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM information_schema.columns WHERE column_name = 'embedding'"), "0");
  // One fewer than usual: kg_node_embedding cannot exist without its column.
  EXPECT_EQ(scalar(*pool, kIndexCount), "19");
  EXPECT_EQ(scalar(*pool, "SELECT value FROM kg_meta"), "2");
}

TEST(GraphSchema, ASchemaOneGraphIsRenovatedInOneCall) {
  KG_REQUIRE_SERVER(db);
  db.exec(kSchemaOne);
  auto pool = pool_for(db);
  auto done = ensure_event_schema(*pool);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(scalar(*pool, "SELECT value FROM kg_meta"), "2");
  EXPECT_EQ(scalar(*pool, "SELECT to_regclass('kg_attempt_detail')::text"), "<null>");
  EXPECT_EQ(node(*pool, "outcome", "000000000001"), "failure");
  EXPECT_EQ(node(*pool, "body", "000000000001"), "it thrashed");
  // Built from the Outcome node's label and body, joined by the separator, before that node is
  // deleted.
  EXPECT_EQ(node(*pool, "shipped_in", "000000000003"), "PR 7 · https://x/7");
  EXPECT_EQ(node(*pool, "shipped_in", "000000000004"), "PR 8 · ") << "an outcome without body";
  // Case duplicates: the older of one workspace is archived; other workspaces and other kinds stay.
  EXPECT_NE(node(*pool, "archived_at", "000000000002"), "<null>");
  EXPECT_EQ(node(*pool, "archived_at", "000000000003"), "<null>");
  EXPECT_EQ(node(*pool, "archived_at", "000000000004"), "<null>");
  // This Note has the same label and workspace as the decisions, but duplicates are ranked within
  // one kind.
  EXPECT_EQ(node(*pool, "archived_at", "00000000000c"), "<null>");
  // Outcome and Agent nodes go; the two File nodes of one path become the oldest, with both edges.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM kg_node WHERE kind IN ('Outcome', 'Agent')"), "0");
  // Node 9 was merged into the older node 8. The File node src/lonely.rs is gone because its only
  // edge, OWNS, is not a kept type.
  EXPECT_EQ(scalar(*pool, "SELECT string_agg(id::text, ',') FROM kg_node WHERE kind = 'File'"),
            "00000000-0000-0000-0000-000000000008");
  // One edge pointed at node 8 already; the other pointed at node 9 and was copied over by the
  // merge.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM kg_edge WHERE to_node_id = '00000000-0000-0000-0000-000000000008'"),
            "2");
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM kg_edge WHERE edge_type <> 'ABOUT'"), "0");
  EXPECT_EQ(scalar(*pool, kIndexCount), "20");
}

TEST(GraphSchema, ConcurrentCallersRenovateOnce) {
  KG_REQUIRE_SERVER(db);
  db.exec(kSchemaOne);
  auto pool = pool_for(db);
  std::vector<std::future<core::Result<>>> calls;
  // launch::async gives each call its own thread; a deferred call would run inside get() and the
  // calls would never overlap. The captured pool outlives them, since each future is waited for
  // below.
  for (int i = 0; i < 4; ++i) calls.push_back(std::async(std::launch::async, [&] { return ensure_event_schema(*pool); }));
  for (auto& call : calls) {
    auto done = call.get();
    EXPECT_TRUE(done) << done.error().message;
  }
  // A later renovation would reset updated_at to created_at again.
  db.exec("UPDATE kg_node SET updated_at = '2030-01-01'");
  ASSERT_TRUE(ensure_event_schema(*pool));
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM kg_node WHERE updated_at <> '2030-01-01'"), "0");
}

TEST(GraphSchema, AFailingRenovationStepAppliesNothing) {
  KG_REQUIRE_SERVER(db);
  db.exec(kSchemaOne);
  // The second renovation step reads d.notes, so it fails after the first step has already changed
  // updated_at. That leaves something for the rollback to undo.
  db.exec("ALTER TABLE kg_attempt_detail DROP COLUMN notes");  // the detail fold now fails
  auto pool = pool_for(db);
  auto done = ensure_event_schema(*pool);
  ASSERT_FALSE(done);
  // Looking for the column name confirms that the intended step failed and not some earlier one.
  EXPECT_NE(done.error().message.find("notes"), std::string::npos) << done.error().message;
  // The table exists because the base DDL ran outside the renovation's transaction; only the
  // marker row is absent.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM kg_meta"), "0");
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM kg_edge WHERE edge_type = 'RESULTED_IN'"), "2");
  // The nodes date from 2024, while the new column was filled with the time of the run. Equal
  // dates would mean that the reset had been kept.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM kg_node WHERE updated_at::date = created_at::date"), "0")
      << "the first step's reset was rolled back";
}

}  // namespace
}  // namespace kg
