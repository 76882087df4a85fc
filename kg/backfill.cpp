#include "kg/backfill.h"

#include <future>
#include <system_error>
#include <thread>

namespace kg {
namespace {

std::string uuid_array(const std::vector<std::string>& ids) {
  std::string text = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + ids[i];
  return text + "}";
}

// Sets each node's vector only while it still has none, in one statement: the vectors travel as one text
// array. Answers the rows written, or none on a database error.
std::optional<std::int64_t> write_batch(const KnowledgeGraph& graph, const std::vector<std::string>& ids,
                                        const std::vector<std::vector<float>>& vectors) {
  std::string vector_array = "{";
  std::size_t count = std::min(ids.size(), vectors.size());
  for (std::size_t i = 0; i < count; ++i) vector_array += (i ? ",\"" : "\"") + vector_literal(vectors[i]) + "\"";
  auto updated = graph.pool().exec(
      "UPDATE kg_node AS n SET embedding = v.e::vector FROM unnest($1::uuid[], $2::text[]) AS v(id, e) "
      "WHERE n.id = v.id AND n.embedding IS NULL",
      {uuid_array(std::vector<std::string>(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(count))),
       vector_array + "}"});
  if (!updated) return std::nullopt;
  return updated->affected();
}

}  // namespace

BackfillReport backfill_embeddings(const KnowledgeGraph& graph, Embedder& embedder, const BackfillPacing& pacing) {
  auto sleep = pacing.sleep ? pacing.sleep : [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  BackfillReport report;
  while (!embedder.is_ready()) {
    if (embedder.is_failed()) return report;
    embedder.warm();
    sleep(pacing.readiness_poll);
  }
  // A batch's write runs while the next batch is embedded (the database and the model then work at
  // once); the next fetch leaves out the nodes still being written.
  std::future<std::optional<std::int64_t>> writing;
  std::vector<std::string> in_flight;
  auto finish_write = [&]() -> bool {
    if (!writing.valid()) return true;
    auto written = writing.get();
    in_flight.clear();
    if (!written) return false;
    report.written += *written;
    return true;
  };
  for (int pass = 0; pass < pacing.max_passes; ++pass) {
    ++report.fetches;
    auto rows = graph.pool().exec(
        "SELECT id, label, body FROM kg_node WHERE embedding IS NULL AND NOT (id = ANY($2::uuid[])) "
        "ORDER BY created_at DESC LIMIT $1",
        {std::to_string(pacing.batch_nodes), uuid_array(in_flight)});
    if (!rows || rows->size() == 0) break;
    std::vector<std::string> ids, texts;
    for (int r = 0; r < rows->size(); ++r) {
      ids.push_back(rows->text(r, 0));
      texts.push_back(embed_input(rows->text(r, 1), rows->optional_text(r, 2)));
    }
    auto vectors = embedder.try_embed_batch(texts);
    if (!vectors || !finish_write()) break;
    in_flight = ids;
    auto write = [&graph, ids = std::move(ids), vectors = std::move(*vectors)] { return write_batch(graph, ids, vectors); };
    try {
      writing = std::async(std::launch::async, write);
    } catch (const std::system_error&) {
      writing = std::async(std::launch::deferred, write);  // no thread to spare: write when it is awaited
    }
    ++report.passes;
    sleep(pacing.pause);
  }
  finish_write();
  return report;
}

}  // namespace kg
