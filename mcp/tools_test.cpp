/*
 * End-to-end checks of the tools: each test takes a fresh database, sends JSON-RPC lines to a real
 * server process, and then compares both the answers and the rows left in the graph. The helper
 * `call` carries the requests and flattens each response to one string, with errors marked by a
 * prefix, so the tests can compare plain text. Rows are seeded or inspected through a separate
 * Graph pool, not through the server under test. The last test needs no database and uses ports
 * that refuse or never answer.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "mcp/server_test_support.h"

namespace mcp {
namespace {

using nlohmann::json;
using testing::Graph;
using testing::run_mcp;

using Env = std::vector<std::pair<std::string, std::string>>;

// Sends one tools/call per entry to one server process and answers each call's text, or its error data.
std::vector<std::string> call(const std::string& url, const std::vector<std::pair<std::string, json>>& calls,
                              Env env = {}) {
  // Ids count up from 1, but answers are matched to calls by position, so the tests rely on the
  // server answering in request order.
  std::string input;
  int id = 0;
  for (const auto& [name, arguments] : calls) {
    json params = {{"name", name}};
    // A discarded value leaves the member out altogether, while a null value is sent as JSON null;
    // the two lead to different errors.
    if (!arguments.is_discarded()) params["arguments"] = arguments;
    input += json{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"}, {"params", params}}.dump() + "\n";
  }
  env.emplace_back("QUORVANE_KG_URL", url);
  auto outcome = run_mcp(input, env);
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  std::vector<std::string> answers;
  std::size_t start = 0;
  // The server writes one response per line. A result gives its first content text, an error gives
  // its data member behind "error: ".
  while (start < outcome.out.size()) {
    std::size_t end = outcome.out.find('\n', start);
    json response = json::parse(outcome.out.substr(start, end - start));
    answers.push_back(response.contains("result") ? response["result"]["content"][0]["text"].get<std::string>()
                                                  : "error: " + response["error"]["data"].get<std::string>());
    start = end + 1;
  }
  EXPECT_EQ(answers.size(), calls.size());
  return answers;
}

// Cuts the 36 characters of a hyphenated UUID that follow the first occurrence of the key, or
// gives an empty string when the key is missing.
std::string id_in(const std::string& text, std::string_view key = "id=") {
  auto at = text.find(key);
  return at == std::string::npos ? "" : text.substr(at + key.size(), 36);
}

// Stands for a request with no arguments member; `call` tests for it.
const json kAbsent = json(json::value_t::discarded);

TEST(Tools, WritesLandInTheGraphWithTheirEvents) {
  KG_REQUIRE_SERVER(db);
  Graph graph(db.url());
  auto first = call(db.url(), {{"kg.write_decision", {{"label", "Use \"libpq\""}, {"body", "bound parameters"}}}});
  ASSERT_TRUE(first[0].starts_with("Decision recorded. id=")) << first[0];
  EXPECT_TRUE(first[0].ends_with(" label=\"Use \"libpq\"\"")) << "labels stand unescaped inside the quotes";
  std::string old_id = id_in(first[0]);
  // A second process supersedes the decision written by the first, now with identity variables set
  // and no agent name, so the pane id becomes the agent.
  auto answers = call(db.url(),
                      {{"kg.write_decision", {{"label", "Use a pool"}, {"body", "b"}, {"supersedes", old_id}}},
                       {"kg.record_attempt", {{"label", "Retry loop"}, {"outcome", "partial"}, {"notes", "flaky"}}},
                       {"kg.remember", {{"label", "Gotcha"}, {"body", "UTC only"}}},
                       {"kg.remember", {{"label", "API"}, {"body", "shape"}, {"kind", "Interface"}}}},
                      {{"QUORVANE_PANE_ID", "pane-7"}, {"QUORVANE_WORKSPACE_ID", "ws1"}});
  std::string new_id = id_in(answers[0]);
  EXPECT_EQ(graph.scalar("SELECT count(*) FROM kg_edge WHERE from_node_id = $1 AND to_node_id = $2 AND edge_type = "
                         "'SUPERSEDES'",
                         {new_id, old_id}),
            "1");
  EXPECT_EQ(graph.scalar("SELECT outcome || '|' || body || '|' || created_by_agent FROM kg_node WHERE id = $1",
                         {id_in(answers[1])}),
            "partial|flaky|pane-7");
  // No kind was sent here, so the default applies; the next check covers a kind chosen by the
  // caller.
  EXPECT_EQ(graph.scalar("SELECT kind FROM kg_node WHERE id = $1", {id_in(answers[2])}), "Note");
  EXPECT_EQ(graph.scalar("SELECT kind || '|' || workspace_id FROM kg_node WHERE id = $1", {id_in(answers[3])}),
            "Interface|ws1");
  // Five successful calls give five event rows. The first ran without identity variables, hence
  // the dash in place of an agent.
  EXPECT_EQ(graph.scalar("SELECT string_agg(operation || ':' || kind || ':' || coalesce(agent_id, '-'), ',' ORDER BY ts) "
                         "FROM kg_event"),
            "kg.write_decision:write:-,kg.write_decision:write:pane-7,kg.record_attempt:write:pane-7,"
            "kg.remember:write:pane-7,kg.remember:write:pane-7");
}

// In the first call the node insert succeeds and the edge insert then fails, so an empty kg_node
// table proves the rollback. The second call fails on its only insert.
TEST(Tools, AFailingCallLeavesNothingBehind) {
  KG_REQUIRE_SERVER(db);
  Graph graph(db.url());
  auto answers = call(db.url(), {{"kg.write_decision", {{"label", "x"}, {"body", "y"},
                                                        {"supersedes", "00000000-0000-0000-0000-000000000001"}}},
                                 {"kg.link", {{"from_node_id", "00000000-0000-0000-0000-000000000001"},
                                              {"to_node_id", "00000000-0000-0000-0000-000000000002"},
                                              {"edge_type", "ON"}}}});
  // The constraint name shows that the call got past argument decoding and failed on the missing
  // target node.
  EXPECT_NE(answers[0].find("kg_edge_to_node_id_fkey"), std::string::npos) << answers[0];
  EXPECT_TRUE(answers[1].starts_with("error: ")) << answers[1];
  EXPECT_EQ(graph.scalar("SELECT count(*) FROM kg_node"), "0") << "the decision is rolled back with its edge";
  EXPECT_EQ(graph.scalar("SELECT count(*) FROM kg_event"), "0");
}

TEST(Tools, ClaimingAFileTwiceReusesTheFileAndTheAgent) {
  KG_REQUIRE_SERVER(db);
  Graph graph(db.url());
  json claim = {{"file_path", "./src/a.rs"}, {"agent_id", "claude-1"}};
  // The third claim differs in spelling and carries no agent. It therefore adds a second File node
  // but neither an Agent node nor an OWNS edge, which gives the counts 1, 1 and 2 below.
  auto answers = call(db.url(), {{"kg.claim_file", claim}, {"kg.claim_file", claim}, {"kg.claim_file", {{"file_path", "src/a.rs"}}}});
  ASSERT_TRUE(answers[0].starts_with("File claim registered. file=\"./src/a.rs\" node_id=")) << answers[0];
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_NE(answers[2], answers[0]) << "paths are used verbatim";
  EXPECT_EQ(graph.scalar("SELECT count(*) FROM kg_node WHERE kind = 'Agent' AND label = 'claude-1'"), "1");
  EXPECT_EQ(graph.scalar("SELECT count(*) FROM kg_edge WHERE edge_type = 'OWNS'"), "1");
  EXPECT_EQ(graph.scalar("SELECT count(*) FROM kg_node WHERE kind = 'File'"), "2");
}

TEST(Tools, QueryFindsNewestFirstWithinItsBounds) {
  KG_REQUIRE_SERVER(db);
  Graph graph(db.url());
  // Note n0 is the newest and each later one is a minute older, so creation order and label order
  // agree.
  for (int i = 0; i < 12; ++i) {
    graph.scalar("INSERT INTO kg_node (kind, label, body, created_at) VALUES ('Note', 'n' || $1, 'the turbine spins', "
                 "now() - ($1 || ' minutes')::interval) RETURNING id",
                 {std::to_string(i)});
  }
  // With neither body nor created_at given, this node sorts ahead of the notes. Its empty body
  // leaves two spaces after the dash in the expected line.
  std::string file = graph.scalar("INSERT INTO kg_node (kind, label) VALUES ('File', 'turbine') RETURNING id");
  // The lower-case kind is deliberate: it is outside the known kinds, and its age puts it last.
  graph.scalar("INSERT INTO kg_node (kind, label, body, created_at) VALUES ('note', 'lower', 'turbine', now() - interval '1 day') RETURNING id");
  // The cases cover stemming ("turbines" finds "turbine"), a limit above the cap of 50, the kind
  // filter, a query made of stop words only, and the limits 0 and -1.
  auto answers = call(db.url(), {{"kg.query", {{"query", "turbines"}}},
                                 {"kg.query", {{"query", "turbine"}, {"limit", 500}}},
                                 {"kg.query", {{"query", "turbine"}, {"kind", "File"}}},
                                 {"kg.query", {{"query", "turbine"}, {"kind", "note"}}},
                                 {"kg.query", {{"query", "the and of"}}},
                                 {"kg.query", {{"query", "turbine"}, {"limit", 0}}},
                                 {"kg.query", {{"query", "turbine"}, {"limit", -1}}}});
  // Counts separators plus one, so a single-line message also counts as 1.
  auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n') + 1; };
  EXPECT_EQ(lines(answers[0]), 10);
  EXPECT_TRUE(answers[0].starts_with("[File] turbine \u2014  (" + file + ")\n[Note] n0 \u2014 the turbine spins (")) << answers[0];
  // 12 notes, the File node and the lower-case note make 14, all within the cap.
  EXPECT_EQ(lines(answers[1]), 14);
  EXPECT_EQ(answers[2], "[File] turbine \u2014  (" + file + ")");
  // The filter compares the stored kind, "note", while the answer shows the display name, so the
  // two differ in this line.
  EXPECT_TRUE(answers[3].starts_with("[Decision] lower \u2014 turbine (")) << "unknown kinds read as Decision";
  EXPECT_EQ(answers[4], "No matching nodes found.");
  EXPECT_EQ(answers[5], "No matching nodes found.");
  // Only the upper end of the limit is clamped, so -1 reaches PostgreSQL and its own error comes
  // back.
  EXPECT_NE(answers[6].find("LIMIT must not be negative"), std::string::npos) << answers[6];
}

TEST(Tools, RelatedFollowsOutgoingEdgesWithinTheDepth) {
  KG_REQUIRE_SERVER(db);
  Graph graph(db.url());
  auto node = [&](const std::string& label) {
    return graph.scalar("INSERT INTO kg_node (kind, label) VALUES ('Decision', $1) RETURNING id", {label});
  };
  std::string a = node("a"), b = node("b"), c = node("c"), d = node("d");
  // The edges are a to b, b to c, c to d, and d back to c. The last has another type and closes a
  // cycle, which the depth and edge_type cases below depend on.
  graph.scalar("INSERT INTO kg_edge (from_node_id, to_node_id, edge_type) VALUES ($1, $2, 'SUPERSEDES'), ($2, $3, "
               "'SUPERSEDES'), ($3, $4, 'SUPERSEDES'), ($4, $3, 'RELATES_TO') RETURNING 1",
               {a, b, c, d});
  auto answers = call(db.url(), {{"kg.related", {{"node_id", a}}},
                                 {"kg.related", {{"node_id", a}, {"depth", 1}}},
                                 {"kg.related", {{"node_id", a}, {"depth", -4}}},
                                 {"kg.related", {{"node_id", c}, {"depth", 10}}},
                                 {"kg.related", {{"node_id", c}, {"edge_type", "RELATES_TO"}}},
                                 {"kg.related", {{"node_id", d}, {"edge_type", "RELATES_TO"}}}});
  // Drops the ids and sorts the lines, because the statement behind kg.related promises no order.
  auto set_of = [](std::string text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line.substr(0, line.find(" (")));
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  using Lines = std::vector<std::string>;
  // The default depth of 2 reaches b in one hop and c in two; d would take a third.
  EXPECT_EQ(set_of(answers[0]), (Lines{"[Decision] b", "[Decision] c"}));
  EXPECT_EQ(set_of(answers[1]), (Lines{"[Decision] b"}));
  // Direct neighbours come from the non-recursive part of the statement, which has no depth test,
  // so -4 answers the same as 1.
  EXPECT_EQ(set_of(answers[2]), (Lines{"[Decision] b"}));
  // Depth 10 is cut to 5. The walk goes d, c, d, c, d, and the outer select lists each node a
  // single time.
  EXPECT_EQ(set_of(answers[3]), (Lines{"[Decision] c", "[Decision] d"})) << "the cycle brings the start back once";
  // The only edge leaving c is a SUPERSEDES edge, so the filter stops the walk at its first hop.
  EXPECT_EQ(answers[4], "No related nodes found.");
  EXPECT_EQ(answers[5], "[Decision] c (" + c + ")");
}

// Uses an edge from a node to itself, which the graph accepts. The second call meets the existing
// edge, inserts nothing and still answers with the same text.
TEST(Tools, LinkingTwiceDrawsOneEdge) {
  KG_REQUIRE_SERVER(db);
  Graph graph(db.url());
  std::string a = graph.scalar("INSERT INTO kg_node (kind, label) VALUES ('Note', 'a') RETURNING id");
  json self = {{"from_node_id", a}, {"to_node_id", a}, {"edge_type", "RELATES_TO"}};
  auto answers = call(db.url(), {{"kg.link", self}, {"kg.link", self}});
  EXPECT_EQ(answers, (std::vector<std::string>{"Linked (RELATES_TO).", "Linked (RELATES_TO)."}));
  EXPECT_EQ(graph.scalar("SELECT count(*) FROM kg_edge"), "1");
}

TEST(Tools, BadArgumentsAreRefusedBeforeAnyStatement) {
  KG_REQUIRE_SERVER(db);
  Graph graph(db.url());
  // Each pair holds a request and the exact error text without its prefix. The depth 3000000000
  // fits 64 bits but exceeds the 32-bit maximum of 2147483647. The kg.link case has two bad ids
  // and reports the first one decoded. The supersedes text has the right length of 36, but its
  // first hyphen comes after 7 digits, where a digit is expected. Outcome words and tool names are
  // matched by exact case.
  const std::pair<std::pair<std::string, json>, std::string> cases[] = {
      {{"kg.query", kAbsent}, "missing field `query`"},
      {{"kg.query", nullptr}, "invalid type: unit value, expected struct QueryReq"},
      {{"kg.remember", {{"label", 1}, {"body", "b"}}}, "invalid type: integer `1`, expected a string for `label`"},
      {{"kg.query", {{"query", "q"}, {"limit", 2.5}}}, "invalid type: floating point `2.5`, expected i64 for `limit`"},
      {{"kg.query", {{"query", "q"}, {"limit", "10"}}}, "invalid type: string \"10\", expected i64 for `limit`"},
      {{"kg.related", {{"node_id", "00000000-0000-0000-0000-000000000001"}, {"depth", 3000000000LL}}},
       "invalid value: integer `3000000000`, expected i32 for `depth`"},
      {{"kg.record_attempt", {{"label", "l"}, {"outcome", "Success"}}},
       "unknown variant `Success`, expected one of `success`, `failure`, `partial`"},
      {{"kg.link", {{"from_node_id", "not-a-uuid"}, {"to_node_id", "x"}, {"edge_type", "ON"}}},
       "invalid UUID \"not-a-uuid\": expected 32 hexadecimal digits, as in 8-4-4-4-12 for `from_node_id`"},
      {{"kg.write_decision", {{"label", "l"}, {"body", "b"}, {"supersedes", "0000000-0000-0000-0000-0000000000012"}}},
       "invalid UUID \"0000000-0000-0000-0000-0000000000012\": expected 32 hexadecimal digits, as in 8-4-4-4-12 for `supersedes`"},
      {{"KG.QUERY", {{"query", "q"}}}, "unknown tool: KG.QUERY"},
  };
  // All requests go to one process, so a refused call must also leave the server able to answer
  // the next one.
  std::vector<std::pair<std::string, json>> calls;
  for (const auto& [request, expected] : cases) calls.push_back(request);
  auto answers = call(db.url(), calls);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(answers[i], "error: " + cases[i].second) << i;
  // Refusals happen before a transaction starts, so not even an event row is written.
  EXPECT_EQ(graph.scalar("SELECT count(*) FROM kg_event"), "0");
}

// Both identity variables are set, yet the null must win: the key is present, so no default is
// filled in, and decoding then reads null as no agent.
TEST(Tools, AnExplicitNullAgentStaysNull) {
  KG_REQUIRE_SERVER(db);
  Graph graph(db.url());
  auto answers = call(db.url(), {{"kg.remember", {{"label", "l"}, {"body", "b"}, {"agent_id", nullptr}}}},
                      {{"QUORVANE_AGENT_NAME", "claude"}, {"QUORVANE_PANE_ID", "p1"}});
  EXPECT_EQ(graph.scalar("SELECT coalesce(created_by_agent, 'null') FROM kg_node WHERE id = $1", {id_in(answers[0])}), "null");
}

// A port that accepts connections into its backlog and never answers them.
class SilentPort {
 public:
  // The port in the zeroed address stays 0, which asks the kernel for a free one; getsockname then
  // reads back the number chosen. Since accept is never called, the kernel completes the handshake
  // and the client waits for a reply that does not come.
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Covers two ways of having no database: a connection refused at once, and one that opens but
// stays silent. Both must give the same hint, followed by the underlying error.
TEST(Tools, AnUnreachableGraphAnswersWithTheEngineHint) {
  const std::string hint =
      "error: The Quorvane Graph engine is not running. Start it from Quorvane \u2192 Settings \u2192 Quorvane Graph (or "
      "`docker compose -f ~/.quorvane/graph/docker-compose.yml up -d`). Underlying error: ";
  // Port 1 on the loopback address is expected to have no listener, so the connection is refused
  // immediately.
  auto refused = call("postgres://u@127.0.0.1:1/db", {{"kg.query", {{"query", "q"}}}});
  EXPECT_TRUE(refused[0].starts_with(hint)) << refused[0];
  EXPECT_NE(refused[0].find("Connection refused"), std::string::npos);

  // The listener must stay open until the call returns, since its destructor closes the socket.
  SilentPort silent;
  auto started = std::chrono::steady_clock::now();
  // The URL allows 30 seconds to connect, far beyond the upper bound below, so passing shows that
  // a shorter limit in the server ends the wait.
  auto timed_out = call("postgres://u@127.0.0.1:" + std::to_string(silent.port()) + "/db?connect_timeout=30",
                        {{"kg.query", {{"query", "q"}}}});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(timed_out[0].starts_with(hint)) << timed_out[0];
  EXPECT_NE(timed_out[0].find("pool timed out"), std::string::npos);
  // The lower bound shows that the server really waited instead of failing at once. The measured
  // time also includes starting and ending the process, which is why the window is wide.
  EXPECT_GT(took, std::chrono::milliseconds(2500));
  EXPECT_LT(took, std::chrono::milliseconds(6000));
}

}  // namespace
}  // namespace mcp
