/*
 * Runs the server with one hook word per call through run_mcp and checks what an agent would
 * notice: the standard output, an exit status of 0 and, for a dead engine, the time taken. The
 * tests that begin with KG_REQUIRE_SERVER seed kg_node rows first, then read kg_event back to see
 * what the run recorded. The last test seeds nothing and needs no database, because it points the
 * server at URLs that give it no engine.
 */
#include <gtest/gtest.h>

#include "mcp/server_test_support.h"

namespace mcp {
namespace {

using testing::Graph;
using testing::run_mcp;

using Env = std::vector<std::pair<std::string, std::string>>;

// The pane and workspace values matter to the expectations: ws1 decides which seeded nodes may
// appear, and p1 comes back as the event's agent_id.
Env pane_env(const std::string& url) {
  return {{"QUORVANE_KG_URL", url}, {"QUORVANE_PANE_ID", "p1"}, {"QUORVANE_WORKSPACE_ID", "ws1"}};
}

constexpr std::string_view kPrompt = R"({"session_id":"s","prompt":"How should the retry budget work?"})";

TEST(HookWords, GroundPrintsTheCurrentKnowledgeThatMatchesThePrompt) {
  KG_REQUIRE_SERVER(db);
  Graph graph(db.url());
  // Six nodes mention the prompt's words but only two may be printed: the ws1 decision and the
  // global note. The others each stand for a reason to be left out: another workspace, a File node
  // without a body, an archived node, and a decision that a SUPERSEDES edge marks as replaced.
  db.exec(
      "INSERT INTO kg_node (kind, label, body, workspace_id) VALUES "
      "('Decision', 'Retry budget', 'Three tries with jitter', 'ws1'),"
      "('Note', 'Budget owner', 'Finance signs off', 'global'),"
      "('Decision', 'Retry forever', 'rejected', 'other-workspace'),"
      "('File', 'retry', NULL, 'ws1');"
      "INSERT INTO kg_node (kind, label, body, workspace_id, archived_at) VALUES ('Note', 'Old retry', 'x', 'ws1', now());"
      "WITH old AS (INSERT INTO kg_node (kind, label, body, workspace_id) VALUES ('Decision', 'Retry twice', 'x', 'ws1') RETURNING id) "
      "INSERT INTO kg_edge (from_node_id, to_node_id, edge_type) "
      "SELECT n.id, old.id, 'SUPERSEDES' FROM kg_node n, old WHERE n.label = 'Retry budget';");
  auto outcome = run_mcp(std::string(kPrompt), pane_env(db.url()), {"ground"});
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.out,
            "Quorvane Graph \u2014 what the shared graph already knows about this prompt:\n"
            "- [Decision] Retry budget: Three tries with jitter\n"
            "- [Note] Budget owner: Finance signs off\n");
  EXPECT_EQ(outcome.out.find("jsonrpc"), std::string::npos);
  // The 2 is the number of nodes printed above. The hash covers the prompt's text alone, not the
  // JSON around it. In SQL, || with a NULL operand gives NULL, so one unset column would spoil the
  // whole string.
  EXPECT_EQ(graph.scalar("SELECT operation || '|' || kind || '|' || agent_id || '|' || grounding_hits || '|' || prompt_sha "
                         "FROM kg_event"),
            "ground|ground|p1|2|" + graph.scalar("SELECT encode(sha256(convert_to($1, 'UTF8')), 'hex')",
                                                 {std::string("How should the retry budget work?")}));
}

TEST(HookWords, QuietCases) {
  KG_REQUIRE_SERVER(db);
  Graph graph(db.url());
  db.exec("INSERT INTO kg_node (kind, label, body, workspace_id) VALUES ('Decision', 'Retry budget', 'b', 'ws1')");
  const std::pair<std::string, std::string> cases[] = {
      {"ground", R"({"prompt":"retry budget"})"},               // twelve characters: grounded, checked last
      {"ground", R"({"prompt":"retry"})"},                      // under 12 characters
      {"ground", R"({"prompt":"/compact the retry budget"})"},  // a slash command
      {"ground", "not json"},
      {"ground", R"({"prompt":42})"},
      {"ground", R"({"prompt":")" + std::string(1u << 20, 'r') + "\"}"},  // over the input cap
      {"endturn", "{}"},
  };
  // Starts at 1 because case 0 does produce output; running it here would add a ground event and
  // break the check after the loop.
  for (std::size_t i = 1; i < std::size(cases); ++i) {
    auto outcome = run_mcp(cases[i].second, pane_env(db.url()), {cases[i].first});
    EXPECT_EQ(outcome.out, "") << i;
    EXPECT_EQ(outcome.exit_status, 0) << i;
  }
  // A single endturn shows that the refused ground prompts left no event rows at all.
  EXPECT_EQ(graph.scalar("SELECT string_agg(operation, ',') FROM kg_event"), "endturn");
  EXPECT_NE(run_mcp(cases[0].second, pane_env(db.url()), {"ground"}).out, "") << "twelve characters are enough";
}

TEST(HookWords, BriefPrintsTheWorkspaceBriefAndTheMemoryInstructions) {
  KG_REQUIRE_SERVER(db);
  Graph graph(db.url());
  db.exec("INSERT INTO kg_node (kind, label, body, workspace_id) VALUES ('Decision', 'Retry budget', 'Three tries', 'ws1')");
  auto outcome = run_mcp("", pane_env(db.url()), {"brief"});
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_NE(outcome.out.find("Retry budget"), std::string::npos) << outcome.out;
  // The leading blank line pins the order: the brief comes first, the instructions after it.
  EXPECT_NE(outcome.out.find("\n\nThe quorvane-graph MCP tools are your shared, persistent memory"), std::string::npos);
  EXPECT_TRUE(outcome.out.ends_with("exactly where you left off.\n"));
  EXPECT_EQ(graph.scalar("SELECT operation || '|' || kind FROM kg_event"), "brief|turn");
}

TEST(HookWords, AStoppedEngineMeansSilenceAndAQuickExit) {
  for (std::string word : {"brief", "ground", "endturn"}) {
    // Nothing is expected to listen on port 1, so the connection should fail at once. The time
    // limit below catches a hook that waits or retries instead.
    auto outcome = run_mcp(std::string(kPrompt), pane_env("postgres://u@127.0.0.1:1/db"), {word});
    EXPECT_EQ(outcome.out, "") << word;
    EXPECT_EQ(outcome.exit_status, 0) << word;
    EXPECT_LT(outcome.elapsed, std::chrono::milliseconds(1000)) << word;
  }
  auto bad_url = run_mcp(std::string(kPrompt), {{"QUORVANE_KG_URL", ""}}, {"ground"});
  EXPECT_EQ(bad_url.out, "");
  EXPECT_EQ(bad_url.exit_status, 0);
}

}  // namespace
}  // namespace mcp
