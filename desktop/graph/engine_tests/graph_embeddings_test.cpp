// Embeddings as the program runs them: every graph URL in use gets its own backfill, all on the one
// embedder, and the list command's search reaches the vector side through it.
#include <gtest/gtest.h>

#include <thread>

#include "desktop/app/init_state.h"
#include "desktop/graph/graph_clients.h"
#include "desktop/graph/graph_commands.h"
#include "kg/client/test_support/test_database.h"
#include "kg/test_support/fake_hub.h"
#include "kg/test_support/tiny_model.h"
#include "pty/pty_test_support.h"

namespace desktop {
namespace {
namespace fs = std::filesystem;

// Counts the nodes still without an embedding. A failed query gives -1, not 0, so that it can't
// pass for a finished backfill.
std::int64_t missing_embeddings(const kg::testing::TestDatabase& db) {
  auto client = kg::KnowledgeGraph::connect_lazy(db.url()).value();
  auto rows = client.pool().exec("SELECT count(*) FROM kg_node WHERE embedding IS NULL");
  return rows ? rows->int64(0, 0).value_or(-1) : -1;
}

TEST(GraphEmbeddings, EveryGraphInUseIsBackfilledAndSearchedByMeaning) {
  std::string why;
  auto server = kg::testing::server_url(&why);
  // The test needs a PostgreSQL server and is skipped, with the reason, where none is available.
  if (!server) GTEST_SKIP() << why;
  pty::testing::TempDir temp;
  ASSERT_TRUE(kg::testing::make_tiny_model(temp.path() / "model"));
  kg::testing::FakeHub hub(temp.path() / "model", "acme/tiny-bert", "0123456789abcdef0123456789abcdef01234567");
  // Enabled embeddings last for the process, so the embedder does too; it asks for its options once.
  auto& embedder = *new kg::Embedder([hub_url = hub.url(), cache = temp.path() / "cache"] {
    return kg::EmbedderOptions{{hub_url, "acme/tiny-bert", "0123456789abcdef0123456789abcdef01234567",
                                {"onnx/model.onnx", "tokenizer.json"}},
                               cache,
                               {}};
  });
  kg::BackfillPacing pacing;
  // Short waits keep the test quick: readiness is polled every 20 milliseconds, with no pause set.
  pacing.readiness_poll = std::chrono::milliseconds(20);
  pacing.pause = std::chrono::milliseconds(0);

  kg::testing::TestDatabase local(*server), team(*server);
  for (auto* db : {&local, &team}) {
    auto schema = kg::KnowledgeGraph::connect_lazy(db->url()).value();
    // The tables must exist before the rows go in, and the rows must be there before the graphs
    // are put in use, so that the backfill has something to find.
    ASSERT_TRUE(schema.ensure_event_schema());
    db->exec("INSERT INTO kg_node (kind, label, workspace_id) SELECT 'Note', 'note ' || i, 'w' "
             "FROM generate_series(1, 70) AS i");
  }
  // Only the local graph gets this node; the search at the end looks for it.
  local.exec("INSERT INTO kg_node (kind, label, workspace_id) VALUES ('Note', 'Café au lait', 'w')");

  graph::enable_embeddings(embedder, pacing);
  // Asking for a client puts the URL in use, which is what gives each of the two graphs its
  // backfill.
  ASSERT_TRUE(graph::kg(local.url()));
  ASSERT_TRUE(graph::kg(team.url()));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits for both graphs, at most 60 seconds. After a timeout the expectations below fail and
  // show how many nodes are left.
  while ((missing_embeddings(local) != 0 || missing_embeddings(team) != 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(missing_embeddings(local), 0);
  EXPECT_EQ(missing_embeddings(team), 0) << "the second URL has a backfill of its own";

  Runtime runtime{1, 1};
  auto state = std::move(init_state_in(temp.path() / "data")).value();
  CommandContext context{*state, runtime, nullptr, "main"};
  // The words are searched without the accent, so a match has to come from the embeddings, which
  // is why the backfill must be complete by now.
  auto found = graph_list_nodes(context, "w", std::nullopt, "cafe au lait", 5, local.url());
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_FALSE(found->empty()) << "full text alone finds nothing for the unaccented words";
  EXPECT_EQ((*found)[0]["label"], "Café au lait");
}

}  // namespace
}  // namespace desktop
