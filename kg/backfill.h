// Filling in the embeddings of nodes that have none: the graph server writes nodes without them, so this
// is the only writer of the column. Newest nodes first, a batch at a time with a pause between batches, a
// bounded number of batches per program start; a vector written meanwhile by another process is kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "kg/embedder.h"
#include "kg/knowledge_graph.h"

namespace kg {

struct BackfillPacing {
  std::chrono::milliseconds readiness_poll{2000};  // while the model is still loading
  std::chrono::milliseconds pause{750};            // after each batch, so searches keep their turn
  int max_passes = 512;                            // 32768 nodes per program start
  int batch_nodes = 64;
  // Waits; tests pass one that does not sleep.
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct BackfillReport {
  int fetches = 0;  // statements that asked for nodes without an embedding
  int passes = 0;   // batches embedded and written
  std::int64_t written = 0;
};

// Runs until done: the model failed, no node lacks an embedding, a batch could not be embedded, a
// statement failed (all silently: the next start tries again), or the last pass ran.
BackfillReport backfill_embeddings(const KnowledgeGraph& graph, Embedder& embedder, const BackfillPacing& pacing = {});

}  // namespace kg
