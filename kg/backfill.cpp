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

// The next nodes without an embedding, newest first, leaving out `exclude`; none on a database error.
struct Batch {
  std::vector<std::string> ids;
  std::vector<std::string> texts;
};
std::optional<Batch> fetch_batch(const KnowledgeGraph& graph, int limit, const std::vector<std::string>& exclude) {
  auto rows = graph.pool().exec(
      "SELECT id, label, body FROM kg_node WHERE embedding IS NULL AND NOT (id = ANY($2::uuid[])) "
      "ORDER BY created_at DESC LIMIT $1",
      {std::to_string(limit), uuid_array(exclude)});
  if (!rows) return std::nullopt;
  Batch batch;
  for (int r = 0; r < rows->size(); ++r) {
    batch.ids.push_back(rows->text(r, 0));
    batch.texts.push_back(embed_input(rows->text(r, 1), rows->optional_text(r, 2)));
  }
  return batch;
}

// Runs `work` on a thread of its own, or when awaited if no thread can be had.
template <class Work>
auto start(Work work) {
  try {
    return std::async(std::launch::async, std::move(work));
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(work));
  }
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
  // Three batches in flight at once, so the database and the model work side by side: while one batch is
  // embedded, the one before it is written and the one after it fetched. A fetch leaves out the nodes of
  // the batches still in flight.
  std::future<std::optional<std::int64_t>> writing;
  std::vector<std::string> writing_ids;
  auto finish_write = [&]() -> bool {
    if (!writing.valid()) return true;
    auto written = writing.get();
    writing_ids.clear();
    if (!written) return false;
    report.written += *written;
    return true;
  };
  ++report.fetches;
  std::optional<Batch> current = fetch_batch(graph, pacing.batch_nodes, {});
  for (int pass = 0; pass < pacing.max_passes && current && !current->ids.empty(); ++pass) {
    std::future<std::optional<Batch>> next;
    if (pass + 1 < pacing.max_passes) {
      std::vector<std::string> exclude = current->ids;
      exclude.insert(exclude.end(), writing_ids.begin(), writing_ids.end());
      ++report.fetches;
      next = start([&graph, limit = pacing.batch_nodes, exclude = std::move(exclude)] {
        return fetch_batch(graph, limit, exclude);
      });
    }
    auto vectors = embedder.try_embed_batch(current->texts);
    if (!vectors || !finish_write()) {
      if (next.valid()) next.wait();
      break;
    }
    writing_ids = current->ids;
    writing = start([&graph, ids = std::move(current->ids), vectors = std::move(*vectors)] {
      return write_batch(graph, ids, vectors);
    });
    ++report.passes;
    sleep(pacing.pause);
    current = next.valid() ? next.get() : std::nullopt;
  }
  finish_write();
  return report;
}

}  // namespace kg
