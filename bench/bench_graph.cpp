// Graph read paths over a large graph on a private PostgreSQL server: the overview, the subgraph of 400
// nodes and the fused search (full text and nearest neighbours), each as p95 over repeated calls. Nodes
// are loaded with COPY, get random unit vectors, and the HNSW index is built after loading. The fused
// search is also timed against its two statements run alone, so the ratio holds on a busy machine.
// No embedding model runs here: the query vectors are random unit vectors too, so the search figures
// leave the query's embedding out.
//
// Usage: bench_graph [--short]   (full: 100,000 nodes; short: 5,000)

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "kg/knowledge_graph.h"

namespace {

using Clock = std::chrono::steady_clock;

// The queries in main take pool, cache, timeout and retry from this list. "zephyrine" must stay
// out of it, so that it occurs only in the rows where it is planted.
constexpr const char* kWords[] = {"pool",   "cache",  "schema", "index",  "render", "socket", "token", "parser",
                                  "retry",  "deploy", "branch", "merge",  "vector", "search", "graph", "session",
                                  "timeout", "config", "shader", "layout", "queue",  "worker", "ledger", "tenant"};

// A missing or empty file gives an empty string, which main takes to mean that no server came up.
std::string read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Milliseconds at the 95th percentile of `runs` calls.
template <class Call>
double p95_ms(int runs, Call call) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    auto started = Clock::now();
    call(i);
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  std::sort(samples.begin(), samples.end());
  // Rounds the position down: 200 samples give index 189 and 40 give index 37. runs must be at
  // least 1.
  return samples[static_cast<std::size_t>(0.95 * (samples.size() - 1))];
}

// Runs one statement; input feeds a COPY ... FROM STDIN. -X keeps the user's own psql settings
// from changing the behaviour.
bool psql(const std::string& url, const std::string& sql, const std::optional<std::string>& input = std::nullopt) {
  auto outcome = core::run_child({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", url, "-c", sql},
                                 {.stdin_text = input});
  if (!outcome || !outcome->succeeded()) {
    std::fprintf(stderr, "bench_graph: psql failed: %s\n", outcome ? outcome->err.c_str() : outcome.error().message.c_str());
    return false;
  }
  return true;
}

// Normally distributed components, scaled to length 1, give a direction that favours no axis. The
// generator is passed by reference so that successive calls give different vectors. The length 384
// must match the embeddings written in main.
std::vector<float> random_unit(std::mt19937& random) {
  std::normal_distribution<float> normal;
  std::vector<float> v(384);
  float norm = 0;
  for (auto& x : v) {
    x = normal(random);
    norm += x * x;
  }
  // norm holds the sum of squares, so its root is the vector's length.
  for (auto& x : v) x /= std::sqrt(norm);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  int nodes = short_mode ? 5000 : 100000;
  int runs = short_mode ? 40 : 200;
  std::string state = "/tmp/quorvane-bench-graph-" + std::to_string(::getpid());
  std::string script = std::string(QUORVANE_SOURCE_DIR) + "/scripts/test-services/postgres";
  auto started = core::run_child({script, "start", state});
  std::string server = read_first_line(state + "/url");
  if (!started || !started->succeeded() || server.empty()) {
    // A machine without a server counts as skipped, not failed: the reason is printed, the script
    // is still told to stop, and the exit code is 0.
    std::printf("bench_graph: skipped, no PostgreSQL server: %s\n", read_first_line(state + "/unavailable").c_str());
    (void)core::run_child({script, "stop", state});
    return 0;
  }
  // Stays 1 unless the lambda below reaches its end. The lambda lets any setup step give up with a
  // plain return while the server is still stopped and its folder removed afterwards.
  int status = 1;
  [&] {
    if (!psql(server, "CREATE DATABASE bench")) return;
    std::string url = server;
    // Swaps the database name; "/postgres?" is 10 characters long. The server's URL must contain
    // that text, since replace throws when find has no match.
    url.replace(url.find("/postgres?"), 10, "/bench?");
    auto graph = kg::KnowledgeGraph::connect_lazy(url).value();
    // The schema must exist before its vector index can be dropped. Without the index, loading
    // need not update it row by row; it is created again under the same name once the vectors are
    // in.
    if (!graph.ensure_event_schema() || !psql(url, "DROP INDEX kg_node_embedding")) return;

    // A fixed seed repeats the node texts and query vectors on each run. The node vectors come
    // from the database's own random() and do differ.
    std::mt19937 random(42);
    std::string copy;
    const char* kinds[] = {"Decision", "Note", "Attempt", "File", "Interface"};
    for (int i = 0; i < nodes; ++i) {
      auto word = [&] { return std::string(kWords[random() % std::size(kWords)]); };
      std::string label = word() + " " + word() + " " + std::to_string(i);
      // Plants the rare word in every 97th node: 52 of 5,000 or 1,031 of 100,000. Workspace w3,
      // which the searches use, gets 5 or 103 of them, the first at node 873.
      std::string body = word() + " " + word() + " " + word() + " " + word() + (i % 97 == 0 ? " zephyrine" : "");
      // Tab-separated fields in the order of the COPY column list; the words hold no tab or
      // backslash, so nothing needs escaping. Node 13 is a File in w3 by agent6. Since 10 is a
      // multiple of 5, all nodes of one workspace share a kind, and w3 holds only File nodes.
      copy += std::string(kinds[i % 5]) + "\t" + label + "\t" + body + "\tw" + std::to_string(i % 10) + "\tagent" +
              std::to_string(i % 7) + "\n";
    }
    if (!psql(url, "COPY kg_node (kind, label, body, workspace_id, created_by_agent) FROM STDIN", copy)) return;
    // The seemingly idle test on kg_node.id ties the subquery to the outer row, so it runs again
    // for each node; otherwise one vector could be computed once and given to all. The edges then
    // link each node to the next in one long chain.
    if (!psql(url, "UPDATE kg_node SET embedding = l2_normalize((SELECT array_agg(random() - 0.5) "
                   "FROM generate_series(1, 384) WHERE kg_node.id IS NOT NULL)::vector)") ||
        !psql(url, "INSERT INTO kg_edge (from_node_id, to_node_id, edge_type) SELECT a.id, b.id, 'RELATES_TO' FROM "
                   "(SELECT id, row_number() OVER () r FROM kg_node) a JOIN (SELECT id, row_number() OVER () r FROM kg_node) b "
                   "ON b.r = a.r + 1") ||
        !psql(url, "CREATE INDEX kg_node_embedding ON kg_node USING hnsw (embedding vector_cosine_ops)") ||
        !psql(url, "ANALYZE")) {
      return;
    }

    // A rare word, a common one, several together and one query whose words are in no node. Calls
    // take them in turn, so 200 runs give each 50 calls.
    const std::vector<std::string> queries = {"zephyrine", "pool", "cache timeout retry", "no such words anywhere"};
    std::vector<std::vector<float>> vectors;
    // Drawn before the timing starts, one vector per query, so their generation is not measured.
    for (std::size_t i = 0; i < queries.size(); ++i) vectors.push_back(random_unit(random));
    auto overview = p95_ms(runs, [&](int) { (void)graph.workspace_stats("w3"); });
    auto subgraph = p95_ms(runs, [&](int) { (void)graph.subgraph("w3", 400); });
    // The callback hands back a ready vector where an embedding would be computed, which makes
    // list_nodes search by vector as well as by text.
    auto fused = p95_ms(runs, [&](int i) {
      auto& vector = vectors[i % vectors.size()];
      (void)graph.list_nodes("w3", std::nullopt, queries[i % queries.size()], 100,
                             [&](const std::string&) { return std::optional(vector); });
    });
    // The same call without the callback, over the same queries and limit, times the text search
    // by itself.
    auto text_alone = p95_ms(runs, [&](int i) { (void)graph.list_nodes("w3", std::nullopt, queries[i % queries.size()], 100); });
    auto vector_alone = p95_ms(runs, [&](int i) {
      std::string literal = "[";
      for (float x : vectors[i % vectors.size()]) literal += std::to_string(x) + ",";
      // Turns the trailing comma into the closing bracket, which gives the "[x,y,...]" form that
      // the cast to vector reads.
      literal.back() = ']';
      (void)graph.pool().exec("SELECT id FROM kg_node WHERE embedding IS NOT NULL AND workspace_id IN ($1, 'global') "
                              "AND archived_at IS NULL ORDER BY embedding <=> $2::vector LIMIT 100",
                              {std::string("w3"), literal});
    });
    std::printf("graph_nodes: %d nodes\n", nodes);
    std::printf("graph_overview_p95: %.2f ms\n", overview);
    std::printf("graph_subgraph_400_p95: %.2f ms\n", subgraph);
    std::printf("fused_search_p95_without_query_embedding: %.2f ms\n", fused);
    // Near 1 means the fused search costs about as much as both steps run one after the other: 12
    // ms against 5 + 5 ms would print 1.20.
    std::printf("fused_search_over_steps_alone: %.2f ratio\n", fused / (text_alone + vector_alone));
    status = 0;
  }();
  (void)core::run_child({script, "stop", state});
  std::error_code ignored;
  // The error_code form does not throw, so a folder that cannot be removed leaves the result
  // unchanged.
  std::filesystem::remove_all(state, ignored);
  return status;
}
