#include "kg/backfill.h"

#include <thread>

namespace kg {

BackfillReport backfill_embeddings(const KnowledgeGraph& graph, Embedder& embedder, const BackfillPacing& pacing) {
  auto sleep = pacing.sleep ? pacing.sleep : [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  BackfillReport report;
  while (!embedder.is_ready()) {
    if (embedder.is_failed()) return report;
    embedder.warm();
    sleep(pacing.readiness_poll);
  }
  for (int pass = 0; pass < pacing.max_passes; ++pass) {
    ++report.fetches;
    auto rows = graph.pool().exec(
        "SELECT id, label, body FROM kg_node WHERE embedding IS NULL ORDER BY created_at DESC LIMIT $1",
        {std::to_string(pacing.batch_nodes)});
    if (!rows || rows->size() == 0) return report;
    std::vector<std::string> ids, texts;
    for (int r = 0; r < rows->size(); ++r) {
      ids.push_back(rows->text(r, 0));
      texts.push_back(embed_input(rows->text(r, 1), rows->optional_text(r, 2)));
    }
    auto vectors = embedder.try_embed_batch(texts);
    if (!vectors) return report;
    auto lease = graph.pool().acquire();
    if (!lease) return report;
    for (std::size_t i = 0; i < std::min(ids.size(), vectors->size()); ++i) {
      auto updated = (*lease)->exec("UPDATE kg_node SET embedding = $2::vector WHERE id = $1::uuid AND embedding IS NULL",
                                    {ids[i], vector_literal((*vectors)[i])});
      if (!updated) return report;
      report.written += updated->affected();
    }
    ++report.passes;
    sleep(pacing.pause);
  }
  return report;
}

}  // namespace kg
