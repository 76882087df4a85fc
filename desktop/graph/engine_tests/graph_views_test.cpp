// The graph commands over one small fixture graph on the private test server.
#include <gtest/gtest.h>

#include "desktop/app/init_state.h"
#include "desktop/graph/graph_clients.h"
#include "desktop/graph/graph_commands.h"
#include "kg/client/test_support/test_database.h"
#include "pty/pty_test_support.h"

namespace desktop {
namespace {

// Ids end in the node's number, so failures read easily.
std::string id(int n) {
  // The text has 36 characters and a terminator, so 40 bytes are enough. id(7) ends in
  // 000000000007, the same form as the fixture's ids.
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
  return text;
}

// Workspace "w": decisions (one superseded, one archived, one about two files, one shipped), notes, an
// interface, attempts of every outcome, a Person linked from a decision, an Agent node; plus a "global"
// decision and attempt, and a node of another workspace.
constexpr const char* kFixture = R"sql(
INSERT INTO kg_node (id, kind, label, body, workspace_id, created_by_agent, updated_at, archived_at, outcome, shipped_in) VALUES
 ('00000000-0000-0000-0000-000000000001', 'Decision', 'Use Postgres', 'one engine', 'w', 'ana', '2025-01-10', NULL, NULL, 'PR 1 · u/1'),
 ('00000000-0000-0000-0000-000000000002', 'Decision', 'Old choice', NULL, 'w', 'bo', '2025-01-09', NULL, NULL, NULL),
 ('00000000-0000-0000-0000-000000000003', 'Decision', 'Retired', 'x', 'w', 'ana', '2025-01-20', '2025-01-21', NULL, NULL),
 ('00000000-0000-0000-0000-000000000004', 'Decision', 'Empty body', '', 'w', '', '2025-01-08', NULL, NULL, NULL),
 ('00000000-0000-0000-0000-000000000005', 'Note', 'Tabs not spaces', 'house style', 'w', NULL, '2025-01-07', NULL, NULL, NULL),
 ('00000000-0000-0000-0000-000000000006', 'Interface', 'GET /nodes', NULL, 'w', 'cy', '2025-01-06', NULL, NULL, NULL),
 ('00000000-0000-0000-0000-000000000007', 'Attempt', 'Cache it', 'thrashed', 'w', 'ana', '2025-01-05', NULL, 'failure', NULL),
 ('00000000-0000-0000-0000-000000000008', 'Attempt', 'Worked', NULL, 'w', 'ana', '2025-01-04', NULL, 'success', NULL),
 ('00000000-0000-0000-0000-000000000009', 'Attempt', 'No verdict', NULL, 'w', 'ana', '2025-01-03', NULL, NULL, NULL),
 ('00000000-0000-0000-0000-000000000010', 'File', 'src/db.rs', NULL, 'w', NULL, '2025-01-02', NULL, NULL, NULL),
 ('00000000-0000-0000-0000-000000000011', 'File', 'src/pool.rs', NULL, 'w', NULL, '2025-01-02', NULL, NULL, NULL),
 ('00000000-0000-0000-0000-000000000012', 'Person', 'ana', NULL, 'people', NULL, '2025-02-01', NULL, NULL, NULL),
 ('00000000-0000-0000-0000-000000000013', 'Agent', 'claude', NULL, 'w', NULL, '2025-01-01', NULL, NULL, NULL),
 ('00000000-0000-0000-0000-000000000014', 'Decision', 'Global rule', 'everywhere', 'global', 'dee', '2025-01-01', NULL, NULL, NULL),
 ('00000000-0000-0000-0000-000000000015', 'Attempt', 'Global try', NULL, 'global', 'dee', '2025-01-01', NULL, 'failure', NULL),
 ('00000000-0000-0000-0000-000000000016', 'Decision', 'Elsewhere', NULL, 'other', 'ed', '2025-03-01', NULL, NULL, NULL);
INSERT INTO kg_edge (from_node_id, to_node_id, edge_type) VALUES
 ('00000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-000000000002', 'SUPERSEDES'),
 ('00000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-000000000010', 'ABOUT'),
 ('00000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-000000000011', 'ABOUT'),
 ('00000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-000000000012', 'RELATES_TO'),
 ('00000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-000000000016', 'RELATES_TO'),
 ('00000000-0000-0000-0000-000000000007', '00000000-0000-0000-0000-000000000007', 'RELATES_TO');
)sql";

// Gives each test its own copy of the fixture graph and a command context to call the graph
// commands with. The database URL is passed to nearly every command explicitly, so the results do
// not depend on a local engine.
class GraphViews : public ::testing::Test {
 protected:
  // The order matters: the server is looked for first, the schema is created next, and only then
  // can the fixture rows go in. Without a server the test is skipped with the reason, not failed.
  void SetUp() override {
    url_ = kg::testing::server_url(&why_);
    if (!url_) GTEST_SKIP() << why_;
    // The database is an optional so that it is created only once a server is known to exist.
    db_.emplace(*url_);
    auto client = graph::kg(db_->url());
    ASSERT_TRUE(client && client->ensure_event_schema());
    db_->exec(kFixture);
  }

  // Keeps the order of the answer, so comparing the result with a list of labels checks the
  // sorting as well as the contents.
  std::vector<std::string> labels(const Json& nodes) {
    std::vector<std::string> out;
    for (const auto& node : nodes) out.push_back(node["label"]);
    return out;
  }

  // Records a failed command and goes on with an empty array, so a caller sees both the error
  // message and a wrong size or list.
  Json list(std::optional<std::string> workspace, std::optional<std::string> kind, std::optional<std::string> query,
            std::optional<std::int64_t> limit) {
    auto answer = graph_list_nodes(context_, workspace, kind, query, limit, db_->url());
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? *answer : Json::array();
  }

  std::string why_;
  std::optional<std::string> url_;
  std::optional<kg::testing::TestDatabase> db_;
  pty::testing::TempDir data_;
  Runtime runtime_{2, 2};
  // The state is built in the temporary directory, so data_ must be declared before it.
  std::shared_ptr<AppState> state_ = std::move(init_state_in(data_.path())).value();
  // Built from the state and the runtime, so both must be declared above it.
  CommandContext context_{*state_, runtime_, nullptr, "main"};
};

TEST_F(GraphViews, ListingKeepsTheScopeLiveAndNewestFirst) {
  // The dates run January 10, 9, 8 and 1. The superseded "Old choice" stays in a listing; leaving
  // it out is up to the brief.
  EXPECT_EQ(labels(list("w", "Decision", std::nullopt, std::nullopt)),
            (std::vector<std::string>{"Use Postgres", "Old choice", "Empty body", "Global rule"}))
      << "archived left out, global added, newest change first";
  // The fixture has 16 nodes and one of them is archived. With no workspace given, the nodes of
  // "people" and "other" count too.
  EXPECT_EQ(list(std::nullopt, std::nullopt, "   ", std::nullopt).size(), 15u) << "a blank query lists every live node";
  EXPECT_TRUE(list("w", "decision", std::nullopt, std::nullopt).empty()) << "kinds are not validated or folded";
  // Limits below one are raised to one, so zero means neither "nothing" nor "no limit".
  EXPECT_EQ(list("w", std::nullopt, std::nullopt, 0).size(), 1u);
  EXPECT_EQ(list("w", std::nullopt, std::nullopt, -5).size(), 1u);
  // The filter compares the stored kind, so "Agent" finds the node, while the answer shows that
  // node as a Note.
  auto agent = list("w", "Agent", std::nullopt, std::nullopt);
  ASSERT_EQ(agent.size(), 1u);
  EXPECT_EQ(agent[0]["kind"], "Note");
  EXPECT_EQ(agent[0]["updated_at"], "2025-01-01T00:00:00Z");
}

TEST_F(GraphViews, ListingLimitsAreClampedAndDefaultToOneHundred) {
  // 600 rows are more than both the default of 100 and the cap of 500, so each limit shows in the
  // size of the answer.
  db_->exec("INSERT INTO kg_node (kind, label, workspace_id) SELECT 'Note', 'bulk ' || g, 'bulk' FROM generate_series(1, 600) g");
  EXPECT_EQ(list("bulk", std::nullopt, std::nullopt, std::nullopt).size(), 100u);
  EXPECT_EQ(list("bulk", std::nullopt, std::nullopt, 10000).size(), 500u);
}

// User text may hold quotes, operators or SQL, and each such query must succeed and be searched
// for its words alone, all of which have to occur in a node.
TEST_F(GraphViews, QueriesMatchAsPlainWordsWhateverTheirSyntax) {
  EXPECT_EQ(labels(list("w", std::nullopt, "postgres", std::nullopt)), (std::vector<std::string>{"Use Postgres"}));
  // Each query read as SQL or as tsquery syntax would find something else than its plain words do.
  struct Case {
    const char* query;
    std::vector<std::string> labels;
  };
  // For example, "postgres & !engine" finds node 1 because both words occur in it, while as a
  // tsquery it would exclude that node. "postgres | tabs" finds nothing because no node holds both
  // words, while an OR would find nodes 1 and 5. "postg:*" would match Postgres as a prefix, but
  // "postg" is no word of any node. ":*" contains no word and finds nothing, unlike a blank query,
  // which lists everything.
  const Case cases[] = {
      {"'postgres'", {"Use Postgres"}},
      {"postgres\" engine", {"Use Postgres"}},
      {"postgres & !engine", {"Use Postgres"}},
      {"postgres & !engine | (", {"Use Postgres"}},
      {"postgres | tabs", {}},
      {"postg:*", {}},
      {"postgres' OR '1'='1", {}},
      {"'; DROP TABLE kg_node; --", {}},
      {":*", {}},
  };
  // Calls the command directly rather than through list, so that a failure names the query and
  // ends the test before the answer is used.
  for (const auto& c : cases) {
    auto answer = graph_list_nodes(context_, "w", std::nullopt, c.query, std::nullopt, db_->url());
    ASSERT_TRUE(answer) << c.query << ": " << answer.error().message;
    EXPECT_EQ(labels(*answer), c.labels) << c.query;
  }
  // Matches the body of a global node, so a search covers bodies and adds the global workspace. It
  // also shows that the table outlived the DROP TABLE query.
  EXPECT_EQ(list("w", std::nullopt, "everywhere", std::nullopt).size(), 1u);
}

TEST_F(GraphViews, FusionRanksNodesBothSearchesFindFirstAndFindsWhatOnlyMeaningMatches) {
  // Node 5 points along the query, node 1 half-way to it, every other node across it.
  auto vector = [](double along, double across) {
    // Builds the text form of a vector of 384 numbers: a leading 0, the two given values at
    // indexes 1 and 2, and 381 zeros.
    std::string v = "[0," + std::to_string(along) + "," + std::to_string(across);
    for (int i = 3; i < 384; ++i) v += ",0";
    return v + "]";
  };
  // This update has no WHERE and so must come first, or it would overwrite the two special vectors
  // set below.
  db_->exec("UPDATE kg_node SET embedding = '" + vector(0, 1) + "'");
  db_->exec("UPDATE kg_node SET embedding = '" + vector(1, 0) + "' WHERE id = '" + id(5) + "'");
  // 0.25 + 0.75 makes the length about 1, so the cosine with the query is about 0.5, between 1 for
  // node 5 and 0 for the others.
  db_->exec("UPDATE kg_node SET embedding = '" + vector(0.5, 0.866) + "' WHERE id = '" + id(1) + "'");
  // The client is called directly here because an embedder can be handed to it.
  auto client = graph::kg(db_->url()).value();
  // Stands in for a model: whatever the text, it returns the unit vector along index 1, the
  // direction of node 5.
  kg::QueryEmbedder embedder = [](const std::string&) {
    std::vector<float> v(384, 0.0f);
    v[1] = 1.0f;
    return std::optional(v);
  };
  // "postgres" occurs only in node 1, which is second by meaning, while node 5 is first by meaning
  // and absent from the text search. The third place is not checked by name, since the remaining
  // nodes are equally far from the query.
  auto nodes = client.list_nodes("w", std::nullopt, "postgres", 3, embedder).value();
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].label, "Use Postgres") << "found by both searches";
  EXPECT_EQ(nodes[1].label, "Tabs not spaces") << "found only by meaning";
  // One number short of the stored vectors' 384. Such an embedding must not fail the query; the
  // search by meaning is dropped and the one text match remains.
  kg::QueryEmbedder misshapen = [](const std::string&) { return std::optional(std::vector<float>(383, 0.1f)); };
  EXPECT_EQ(client.list_nodes("w", std::nullopt, "postgres", 3, misshapen).value().size(), 1u) << "full text alone";
}

TEST_F(GraphViews, OverviewCountsOneWorkspaceWithoutGlobalNodes) {
  auto answer = graph_overview(context_, "w", db_->url());
  ASSERT_TRUE(answer) << answer.error().message;
  const Json& stats = (*answer)["stats"];
  // Nodes 1 to 11 and 13 belong to w, and archived node 3 drops out: 12 - 1 = 11. The four counts
  // below add up to 10, because the Agent is counted in the total but not among the notes.
  EXPECT_EQ(stats["total"], 11) << "live nodes of w, the Agent included";
  EXPECT_EQ(stats["decisions"], 3);
  EXPECT_EQ(stats["attempts"], 3);
  EXPECT_EQ(stats["files"], 2);
  EXPECT_EQ(stats["notes"], 2) << "Note and Interface together";
  EXPECT_EQ(stats["contributors"], 3) << "ana, bo, cy; the empty author is none";
  EXPECT_EQ(stats["latest"]["label"], "Use Postgres") << "the archived newer decision is ignored";
  // An unknown workspace is no error: it gives zero counts and a null latest decision.
  auto empty = graph_overview(context_, "nobody", db_->url()).value();
  EXPECT_EQ(empty["stats"]["total"], 0);
  EXPECT_TRUE(empty["stats"]["latest"].is_null());
}

TEST_F(GraphViews, SubgraphAddsLinkedPeopleOnceAndOnlyEdgesInsideTheSet) {
  auto answer = graph_subgraph(context_, "w", std::nullopt, db_->url());
  ASSERT_TRUE(answer) << answer.error().message;
  auto names = labels((*answer)["nodes"]);
  // Eleven live nodes of w and two global ones make 13. The Person lives in workspace "people" and
  // comes in only through its link from node 1.
  EXPECT_EQ(names.size(), 14u) << "13 live nodes of w and global, plus the linked Person";
  EXPECT_EQ(names.back(), "ana");
  // The fixture has six edges. The self-loop on node 7 and the edge to the Person both count, as
  // their ends are in the set.
  EXPECT_EQ((*answer)["edges"].size(), 5u) << "the edge to the other workspace's node stays out";
  // A limit of 0 is raised to 1, which keeps the newest node, and the linked Person is added on
  // top of the limit.
  auto one = graph_subgraph(context_, "w", 0, db_->url()).value();
  EXPECT_EQ(labels(one["nodes"]), (std::vector<std::string>{"Use Postgres", "ana"})) << "one listed node and its person";
}

TEST_F(GraphViews, NeighboursListBothDirectionsAndRefuseBadIdsBeforeAnyDatabase) {
  auto loop = graph_node_neighbors(context_, id(7), db_->url());
  ASSERT_TRUE(loop) << loop.error().message;
  ASSERT_EQ(loop->size(), 2u) << "a self-loop is one edge out and one in";
  EXPECT_EQ((*loop)[0]["direction"], "out");
  EXPECT_EQ((*loop)[1]["direction"], "in");
  // Node 1 has five edges, all going out. The superseded decision and the node of another
  // workspace are both included, so neighbours are not narrowed by scope as listings are.
  auto archived_too = graph_node_neighbors(context_, id(1), db_->url()).value();
  EXPECT_EQ(archived_too.size(), 5u);
  // A well-formed id that no node has gives an empty list, not an error.
  EXPECT_TRUE(graph_node_neighbors(context_, id(99), db_->url())->empty());
  // Both arguments are invalid, so an error about the UUID shows that the id is checked before the
  // URL is used.
  auto bad = graph_node_neighbors(context_, "abc", "not a url");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("invalid UUID"), std::string::npos) << bad.error().message;
}

TEST_F(GraphViews, TheBriefReadsAsAnAgentShouldSeeIt) {
  auto brief = graph_brief(context_, "w", db_->url());
  ASSERT_TRUE(brief) << brief.error().message;
  // Compared whole, so wording, order and blank lines are all fixed. Superseded node 2, archived
  // node 3 and the successful attempt are left out. An empty or null body leaves no colon behind,
  // a null outcome reads as unknown, and the Agent node is not listed among the conventions.
  EXPECT_EQ(brief->get<std::string>(),
            "Shared knowledge graph. What's already known in this workspace:\n"
            "\n"
            "Decisions on record (current \u2014 superseded ones excluded):\n"
            "- Use Postgres: one engine [re src/db.rs, src/pool.rs] [shipped: PR 1 \u00b7 u/1]\n"
            "- Empty body\n"
            "- Global rule: everywhere\n"
            "\n"
            "Conventions & facts on record:\n"
            "- Tabs not spaces: house style\n"
            "- GET /nodes\n"
            "\n"
            "Approaches already tried (don't repeat these):\n"
            "- Cache it (failure): thrashed\n"
            "- No verdict (unknown)\n");
  // Sections without entries lose their headings too, so only the decisions remain.
  EXPECT_EQ(graph_brief(context_, "nobody", db_->url())->get<std::string>(), "Shared knowledge graph. What's already known in this workspace:\n"
            "\nDecisions on record (current \u2014 superseded ones excluded):\n- Global rule: everywhere\n")
      << "global decisions reach every workspace, global attempts none";
  EXPECT_EQ(graph_brief(context_, "w", "postgres://quorvane@127.0.0.1:1/none")->get<std::string>(), "")
      << "an unreachable graph gives the empty brief";
}

TEST_F(GraphViews, InsightsSumTheWindowAndCountASpendResetOnce) {
  auto empty = graph_insights(context_, 30, db_->url());
  // With no samples at all the spend is 0, shown in the default currency and exponent.
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ((*empty)["cost_minor"], 0);
  EXPECT_EQ((*empty)["currency"], "USD");
  EXPECT_EQ((*empty)["exponent"], 2);
  EXPECT_TRUE((*empty)["since"].get<std::string>().ends_with("Z"));
  // Within the window claude reads 1200, 1500 and 300, and the cost is the largest minus the
  // smallest. The sample from 40 days ago lies outside; if its 0 counted, the cost would be 1500.
  // The single zcodex sample has nothing to be subtracted from.
  db_->exec("INSERT INTO kg_usage_snapshot (ts, source, used_minor, currency, exponent) VALUES "
            "(now() - interval '3 days', 'claude', 1200, 'EUR', 2), (now() - interval '2 days', 'claude', 1500, 'EUR', 2), "
            "(now() - interval '1 day', 'claude', 300, 'EUR', 2), (now(), 'zcodex', 10, 'JPY', 0), "
            "(now() - interval '40 days', 'claude', 0, 'EUR', 2)");
  // Both ground events count as passes, but only the one with hits is a grounded pass. A NULL adds
  // nothing to the hits.
  db_->exec("INSERT INTO kg_event (operation, kind, grounding_hits) VALUES ('ground', 'ground', 2), ('ground', 'ground', NULL), "
            "('query', 'read', NULL), ('write_decision', 'write', NULL)");
  auto summary = graph_insights(context_, 30, db_->url()).value();
  EXPECT_EQ(summary["cost_minor"], 1200) << "1500 - 300; the second source adds 0";
  EXPECT_EQ(summary["currency"], "EUR") << "the first source in name order";
  EXPECT_EQ(summary["ground_passes"], 2);
  EXPECT_EQ(summary["grounding_hits"], 2);
  EXPECT_EQ(summary["grounded_passes"], 1);
  EXPECT_EQ(summary["reads"], 1);
  EXPECT_EQ(summary["writes"], 1);
  EXPECT_EQ(graph_insights(context_, 0, db_->url())->at("cost_minor"), 0) << "0 days counts as one day: one sample each";
  // Growth in another currency is left out; another source in the first one's currency adds up.
  db_->exec("INSERT INTO kg_usage_snapshot (ts, source, used_minor, currency, exponent) VALUES "
            "(now() - interval '2 days', 'zcodex', 4000, 'JPY', 0), (now() - interval '1 day', 'zcodex', 9000, 'JPY', 0), "
            "(now() - interval '2 days', 'opencode', 50, 'EUR', 2), (now(), 'opencode', 80, 'EUR', 2), "
            "(now() - interval '2 days', 'pi', 100, 'EUR', 3), (now(), 'pi', 900, 'EUR', 3)");
  summary = graph_insights(context_, 30, db_->url()).value();
  EXPECT_EQ(summary["cost_minor"], 1230) << "claude 1200 + opencode 30; zcodex (JPY) and pi (another exponent) left out";
  EXPECT_EQ(summary["currency"], "EUR");
  EXPECT_EQ(summary["exponent"], 2);
  // A window too large to be turned into a date must come back as an error, not as a sum over some
  // wrapped-around range.
  auto huge = graph_insights(context_, std::numeric_limits<std::int64_t>::max(), db_->url());
  EXPECT_FALSE(huge);
}

TEST_F(GraphViews, AnOutcomeIsRecordedOnceAndStampsCurrentDecisionsAboutItsFiles) {
  auto client = graph::kg(db_->url()).value();
  // The fixture's node 1 is already stamped, so the stamp is cleared to make the new one visible.
  db_->exec("UPDATE kg_node SET shipped_in = NULL WHERE id = '" + id(1) + "'");
  // The file carries spaces, a leading "./" and a trailing slash, and must still match the node
  // labelled src/pool.rs.
  kg::OutcomeReq request{"w", "merged_pr", "https://x/pr/9", "Pool", {" ./src/pool.rs/ "}};
  EXPECT_TRUE(client.record_outcome(request).value());
  EXPECT_FALSE(client.record_outcome(request).value()) << "the same kind and reference again records nothing";
  auto brief = client.workspace_brief("w");
  EXPECT_NE(brief.find("[shipped: Pool \u00b7 https://x/pr/9]"), std::string::npos) << brief;
  // Cleared once more, so that a stamp written by the repeated recording would show in the brief.
  db_->exec("UPDATE kg_node SET shipped_in = NULL WHERE id = '" + id(1) + "'");
  EXPECT_FALSE(client.record_outcome(request).value());
  EXPECT_EQ(client.workspace_brief("w").find("[shipped:"), std::string::npos) << "only the first recording stamps";
}

TEST_F(GraphViews, SpendSamplesSkipAnUnchangedSpendOnly) {
  auto client = graph::kg(db_->url()).value();
  // Each sample is compared with the one just before it, not with all earlier ones. The second 100
  // and the second 50 are dropped, while the last 100 is kept because it follows a 50.
  for (std::int64_t used : {100, 100, 50, 50, 100}) client.record_usage_snapshot({"claude", used, 1000, "USD", 2});
  EXPECT_EQ(client.pool().exec("SELECT string_agg(used_minor::text, ',' ORDER BY ts) FROM kg_usage_snapshot").value().text(0, 0),
            "100,50,100");
}

TEST_F(GraphViews, TheMirrorUpsertsAndTheOldestMembershipWins) {
  auto client = graph::kg(db_->url()).value();
  const std::string org = "11111111-1111-1111-1111-111111111111";
  const std::string team = "22222222-2222-2222-2222-222222222222";
  // Three calls for two organisations: the third repeats the first organisation with a new name,
  // no team and another role, so it has to update what is there rather than add to it.
  ASSERT_TRUE(client.mirror_membership({"me", org, "Old name", std::make_pair(team, std::string("T")), "owner"}));
  ASSERT_TRUE(client.mirror_membership({"me", "33333333-3333-3333-3333-333333333333", "Second", std::nullopt, "member"}));
  ASSERT_TRUE(client.mirror_membership({"me", org, "New name", std::nullopt, "admin"}));
  // The inner count covers the whole table, so one row shows both the new name and that the
  // repeated call added no organisation.
  auto rows = client.pool().exec("SELECT name, (SELECT count(*) FROM kg_org)::text FROM kg_org WHERE id = $1::uuid", {org}).value();
  EXPECT_EQ(rows.text(0, 0), "New name");
  EXPECT_EQ(rows.text(0, 1), "2");
  auto primary = client.primary_membership("me").value();
  ASSERT_TRUE(primary);
  // Updating the first membership must not make it count as newer than the second, or the other
  // organisation would be returned here.
  EXPECT_EQ(primary->org_id, org);
  EXPECT_FALSE(primary->team_id) << "choosing the organisation without a team clears the team";
  // A person without memberships is a successful answer holding no value, not an error.
  EXPECT_FALSE(client.primary_membership("nobody").value());
}

TEST_F(GraphViews, TheServerConfigurationEchoesTheUrlOrGivesTheDefault) {
  EXPECT_EQ(graph_mcp_config(context_, "postgres://a@b/c")->at("kg_url"), "postgres://a@b/c");
  // Only the part before the port is compared, because QUORVANE_GRAPH_PORT can change the port.
  std::string fallback = graph_mcp_config(context_, std::nullopt)->at("kg_url");
  EXPECT_TRUE(fallback.starts_with("postgres://quorvane@127.0.0.1:")) << fallback;
  EXPECT_NE(fallback.find("passfile="), std::string::npos);
  // A URL of another database scheme is refused with an error.
  EXPECT_FALSE(graph_overview(context_, std::nullopt, "mysql://x").has_value());
}

}  // namespace
}  // namespace desktop
