// The graph server over a large graph on a private PostgreSQL server: the grounding hook from process
// start to exit (it runs before every prompt), and, through the official MCP client, the server's
// spawn-to-initialize time and kg.query calls next to a trivial tool on the client library's own
// stdio server in the same run (mcp/e2e/bench_tool_call.mjs).
//
// Usage: bench_mcp [--short]   (full: 100,000 nodes; short: 5,000)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "kg/knowledge_graph.h"

namespace {

// Fills a fresh database with generated nodes and times two clients of it, one after the other.
// The nodes go in through psql as a single COPY, then the hook binary is started once per run with
// a prompt on its standard input, and last a Node script gets the same database URL and run count
// and prints its own figures. The steps share one temporary state directory, which the service
// script fills on start and gets again on stop. A failing step ends the measured part early, yet
// the server is still stopped and the directory removed.
constexpr const char* kWords[] = {"pool",   "cache",  "schema", "index",  "render", "socket", "token", "parser",
                                  "retry",  "deploy", "branch", "merge",  "vector", "search", "graph", "session",
                                  "timeout", "config", "shader", "layout", "queue",  "worker", "ledger", "tenant"};

// A file that cannot be opened gives an empty string, which main relies on to tell that the script
// wrote no url.
std::string read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// ON_ERROR_STOP and the exit status turn an SQL error into false. `input` becomes psql's standard
// input, which is where COPY ... FROM STDIN reads its rows.
bool psql(const std::string& url, const std::string& sql, const std::optional<std::string>& input = std::nullopt) {
  auto outcome = core::run_child({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", url, "-c", sql}, {.stdin_text = input});
  if (!outcome || !outcome->succeeded()) {
    std::fprintf(stderr, "bench_mcp: psql failed: %s\n", outcome ? outcome->err.c_str() : outcome.error().message.c_str());
    return false;
  }
  return true;
}

// Takes a copy, so sorting leaves the caller's order alone. The index is cut down, not
// interpolated: 200 samples at 0.95 give 189.05 and so element 189. Needs at least one sample, as
// size() - 1 would wrap on none.
double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * (samples.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  int nodes = short_mode ? 5000 : 100000;
  int runs = short_mode ? 40 : 200;
  std::string state = "/tmp/quorvane-bench-mcp-" + std::to_string(::getpid());
  std::string script = std::string(QUORVANE_SOURCE_DIR) + "/scripts/test-services/postgres";
  auto started = core::run_child({script, "start", state});
  std::string server = read_first_line(state + "/url");
  // Having no server counts as a skip, with exit status 0; a failure after this point exits with
  // 1.
  if (!started || !started->succeeded() || server.empty()) {
    std::printf("bench_mcp: skipped, no PostgreSQL server: %s\n", read_first_line(state + "/unavailable").c_str());
    (void)core::run_child({script, "stop", state});
    return 0;
  }
  // Stays 1 unless the lambda reaches its last line, so each early return in it reports failure
  // and still passes through the cleanup below.
  int status = 1;
  [&] {
    if (!psql(server, "CREATE DATABASE bench")) return;
    std::string url = server;
    // Swaps only the database name; the slash and question mark keep a user called postgres from
    // matching. The 10 is the length of "/postgres?".
    url.replace(url.find("/postgres?"), 10, "/bench?");
    auto graph = kg::KnowledgeGraph::connect_lazy(url).value();
    // The database is new, so the schema must be in place before COPY can fill kg_node.
    if (!graph.ensure_event_schema()) return;
    // A fixed seed gives the same number sequence on each run, which keeps graphs comparable.
    std::mt19937 random(7);
    std::string copy;
    const char* kinds[] = {"Decision", "Note", "Attempt", "File", "Interface"};
    for (int i = 0; i < nodes; ++i) {
      auto word = [&] { return std::string(kWords[random() % std::size(kWords)]); };
      std::string label = word() + " " + word() + " " + std::to_string(i);
      // The extra word is not in kWords, so only every 97th node carries it: 1,031 of 100,000, or
      // 52 of 5,000. The second prompt asks for it.
      std::string body = word() + " " + word() + " " + word() + " " + word() + (i % 97 == 0 ? " zephyrine" : "");
      // One line of COPY's text format, with tabs in the column order named below. No word holds a
      // tab or backslash, so nothing needs escaping.
      copy += std::string(kinds[i % 5]) + "\t" + label + "\t" + body + "\tw" + std::to_string(i % 9) + "\tagent" +
              std::to_string(i % 7) + "\n";
    }
    // ANALYZE follows the load so that the planner has statistics for the rows just copied.
    if (!psql(url, "COPY kg_node (kind, label, body, workspace_id, created_by_agent) FROM STDIN", copy) ||
        !psql(url, "ANALYZE")) {
      return;
    }

    // The grounding hook, process start to exit, as the agent tool runs it before a prompt.
    const std::vector<std::string> prompts = {
        R"({"prompt":"why does the connection pool time out under load?"})",
        R"({"prompt":"rename the zephyrine flag in the parser"})",
        R"({"prompt":"write a haiku about nothing in particular"})",
    };
    std::vector<double> hook;
    int printed = 0;
    for (int i = 0; i < runs; ++i) {
      auto began = std::chrono::steady_clock::now();
      auto outcome = core::run_child({QUORVANE_MCP_BINARY, "ground"},
                                     {.env = {{"QUORVANE_KG_URL", url}, {"QUORVANE_PANE_ID", "bench-pane"},
                                              {"QUORVANE_WORKSPACE_ID", "w3"}},
                                      .stdin_text = prompts[i % prompts.size()]});
      // One failed run drops the whole measurement, so the percentiles never mix in failed starts.
      if (!outcome || !outcome->succeeded()) return;
      if (!outcome->out.empty()) ++printed;
      hook.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    }
    std::printf("graph_nodes: %d nodes\n", nodes);
    std::printf("hook_ground_p50: %.1f ms\n", percentile(hook, 0.5));
    std::printf("hook_ground_p95: %.1f ms\n", percentile(hook, 0.95));
    std::printf("hook_ground_runs_with_a_block: %d of %d\n", printed, runs);

    // The script name is relative and resolves through working_dir.
    auto node = core::run_child({"node", "bench_tool_call.mjs"},
                                {.env = {{"QUORVANE_MCP_BINARY", QUORVANE_MCP_BINARY}, {"QUORVANE_TEST_KG_URL", url},
                                         {"BENCH_RUNS", std::to_string(runs)}},
                                 .working_dir = std::string(QUORVANE_SOURCE_DIR) + "/mcp/e2e"});
    if (!node || !node->succeeded()) {
      std::fprintf(stderr, "bench_mcp: the MCP client run failed: %s\n", node ? node->err.c_str() : node.error().message.c_str());
      return;
    }
    std::fputs(node->out.c_str(), stdout);
    status = 0;
  }();
  (void)core::run_child({script, "stop", state});
  std::error_code ignored;
  std::filesystem::remove_all(state, ignored);
  return status;
}
