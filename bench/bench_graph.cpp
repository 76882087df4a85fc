// Graph read paths over a large graph on a private PostgreSQL server: the overview, the subgraph of 400
// nodes and the fused search (full text and nearest neighbours), each as p95 over repeated calls. Nodes
// are loaded with COPY, get random unit vectors, and the HNSW index is built after loading. The fused
// search is also timed against its steps run alone (the query's embedding, the full-text statement and
// the vector statement), so the ratio holds on a busy machine.
// The embedding model has random weights and the real model's shape (hidden 384, 12 heads, the
// bert-base-uncased vocabulary; 12 layers, 2 in the short mode), served by a loopback model hub so the
// program's own download and load run. The backfill is measured against ONNX Runtime's own run over the
// same token batches with the same options: embedded and written nodes per second over texts per second.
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
#include "kg/backfill.h"
#include "kg/embedder.h"
#include "kg/knowledge_graph.h"
#include "kg/test_support/fake_hub.h"
#include "kg/test_support/tiny_model.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kWords[] = {"pool",   "cache",  "schema", "index",  "render", "socket", "token", "parser",
                                  "retry",  "deploy", "branch", "merge",  "vector", "search", "graph", "session",
                                  "timeout", "config", "shader", "layout", "queue",  "worker", "ledger", "tenant"};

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
  return samples[static_cast<std::size_t>(0.95 * (samples.size() - 1))];
}

bool psql(const std::string& url, const std::string& sql, const std::optional<std::string>& input = std::nullopt) {
  auto outcome = core::run_child({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", url, "-c", sql},
                                 {.stdin_text = input});
  if (!outcome || !outcome->succeeded()) {
    std::fprintf(stderr, "bench_graph: psql failed: %s\n", outcome ? outcome->err.c_str() : outcome.error().message.c_str());
    return false;
  }
  return true;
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
    std::printf("bench_graph: skipped, no PostgreSQL server: %s\n", read_first_line(state + "/unavailable").c_str());
    (void)core::run_child({script, "stop", state});
    return 0;
  }
  int status = 1;
  [&] {
    if (!psql(server, "CREATE DATABASE bench")) return;
    std::string url = server;
    url.replace(url.find("/postgres?"), 10, "/bench?");
    auto graph = kg::KnowledgeGraph::connect_lazy(url).value();
    if (!graph.ensure_event_schema() || !psql(url, "DROP INDEX kg_node_embedding")) return;

    std::mt19937 random(42);
    std::string copy;
    const char* kinds[] = {"Decision", "Note", "Attempt", "File", "Interface"};
    for (int i = 0; i < nodes; ++i) {
      auto word = [&] { return std::string(kWords[random() % std::size(kWords)]); };
      std::string label = word() + " " + word() + " " + std::to_string(i);
      std::string body = word() + " " + word() + " " + word() + " " + word() + (i % 97 == 0 ? " zephyrine" : "");
      copy += std::string(kinds[i % 5]) + "\t" + label + "\t" + body + "\tw" + std::to_string(i % 10) + "\tagent" +
              std::to_string(i % 7) + "\n";
    }
    if (!psql(url, "COPY kg_node (kind, label, body, workspace_id, created_by_agent) FROM STDIN", copy)) return;
    if (!psql(url, "UPDATE kg_node SET embedding = l2_normalize((SELECT array_agg(random() - 0.5) "
                   "FROM generate_series(1, 384) WHERE kg_node.id IS NOT NULL)::vector)") ||
        !psql(url, "INSERT INTO kg_edge (from_node_id, to_node_id, edge_type) SELECT a.id, b.id, 'RELATES_TO' FROM "
                   "(SELECT id, row_number() OVER () r FROM kg_node) a JOIN (SELECT id, row_number() OVER () r FROM kg_node) b "
                   "ON b.r = a.r + 1") ||
        !psql(url, "CREATE INDEX kg_node_embedding ON kg_node USING hnsw (embedding vector_cosine_ops)") ||
        !psql(url, "ANALYZE")) {
      return;
    }

    const std::string repo = "bench/bert-shaped", revision = "0000000000000000000000000000000000000001";
    std::filesystem::path model_folder = state + "/model";
    kg::testing::TinyModelShape shape{.hidden = 384, .heads = 12, .layers = short_mode ? 2 : 12, .width = 384};
    if (auto made = kg::testing::make_tiny_model(model_folder, shape); !made) {
      std::fprintf(stderr, "bench_graph: %s\n", made.error().message.c_str());
      return;
    }
    kg::testing::FakeHub hub(model_folder, repo, revision);
    kg::EmbedderOptions options{{hub.url(), repo, revision, {"onnx/model.onnx", "tokenizer.json"}}, state + "/cache", {}};
    kg::Embedder embedder([&] { return options; });
    embedder.warm();
    if (embedder.wait_settled() != kg::Embedder::State::ready) {
      std::fprintf(stderr, "bench_graph: the embedding model did not load\n");
      return;
    }

    const std::vector<std::string> queries = {"zephyrine", "pool", "cache timeout retry", "no such words anywhere"};
    kg::QueryEmbedder query_embedder = [&](const std::string& query) { return embedder.try_embed(query); };
    auto overview = p95_ms(runs, [&](int) { (void)graph.workspace_stats("w3"); });
    auto subgraph = p95_ms(runs, [&](int) { (void)graph.subgraph("w3", 400); });
    auto fused = p95_ms(runs, [&](int i) {
      (void)graph.list_nodes("w3", std::nullopt, queries[i % queries.size()], 100, query_embedder);
    });
    auto embed_alone = p95_ms(runs, [&](int i) { (void)embedder.try_embed(queries[i % queries.size()]); });
    auto text_alone = p95_ms(runs, [&](int i) { (void)graph.list_nodes("w3", std::nullopt, queries[i % queries.size()], 100); });
    std::vector<std::string> query_vectors;
    for (const auto& query : queries) query_vectors.push_back(kg::vector_literal(*embedder.try_embed(query)));
    auto vector_alone = p95_ms(runs, [&](int i) {
      (void)graph.pool().exec("SELECT id FROM kg_node WHERE embedding IS NOT NULL AND workspace_id IN ($1, 'global') "
                              "AND archived_at IS NULL ORDER BY embedding <=> $2::vector LIMIT 100",
                              {std::string("w3"), query_vectors[i % query_vectors.size()]});
    });

    // The backfill over nodes that lost their vectors, against the raw run over the same batches.
    int backfill_nodes = short_mode ? 128 : 640;
    if (!psql(url, "UPDATE kg_node SET embedding = NULL WHERE id IN (SELECT id FROM kg_node ORDER BY id LIMIT " +
                       std::to_string(backfill_nodes) + ")")) {
      return;
    }
    auto pending = graph.pool().exec("SELECT label, body FROM kg_node WHERE embedding IS NULL");
    if (!pending) return;
    std::vector<std::string> texts;
    for (int r = 0; r < pending->size(); ++r) texts.push_back(kg::embed_input(pending->text(r, 0), pending->optional_text(r, 1)));
    auto raw_model = kg::EmbeddingModel::load(kg::model_folder(options.cache, options.source), options.model);
    if (!raw_model) return;
    std::vector<kg::TokenBatch> batches;
    for (std::size_t start = 0; start < texts.size(); start += 64) {
      batches.push_back((*raw_model)->tokenize(
          std::vector<std::string>(texts.begin() + start, texts.begin() + std::min(texts.size(), start + 64))));
    }
    auto raw_started = Clock::now();
    for (const auto& batch : batches) (void)(*raw_model)->run(batch);
    double raw_seconds = std::chrono::duration<double>(Clock::now() - raw_started).count();

    kg::BackfillPacing pacing;
    pacing.pause = std::chrono::milliseconds(0);
    auto backfill_started = Clock::now();
    kg::BackfillReport report = kg::backfill_embeddings(graph, embedder, pacing);
    double backfill_seconds = std::chrono::duration<double>(Clock::now() - backfill_started).count();
    if (report.written != backfill_nodes) {
      std::fprintf(stderr, "bench_graph: the backfill wrote %lld of %d nodes\n", static_cast<long long>(report.written),
                   backfill_nodes);
      return;
    }
    double backfill_rate = report.written / backfill_seconds;
    double raw_rate = static_cast<double>(texts.size()) / raw_seconds;

    std::printf("graph_nodes: %d nodes\n", nodes);
    std::printf("graph_overview_p95: %.2f ms\n", overview);
    std::printf("graph_subgraph_400_p95: %.2f ms\n", subgraph);
    std::printf("fused_search_p95: %.2f ms\n", fused);
    std::printf("fused_search_over_steps_alone: %.2f ratio\n", fused / (embed_alone + text_alone + vector_alone));
    std::printf("backfill_nodes_per_second: %.1f nodes/s\n", backfill_rate);
    std::printf("raw_model_texts_per_second: %.1f texts/s\n", raw_rate);
    std::printf("backfill_throughput_ratio: %.2f ratio\n", backfill_rate / raw_rate);
    status = 0;
  }();
  (void)core::run_child({script, "stop", state});
  std::error_code ignored;
  std::filesystem::remove_all(state, ignored);
  return status;
}
