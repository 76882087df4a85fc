// The embedder end to end: a tiny BERT-shaped model served by a loopback stand-in of the model hub, so
// the real download, checks, tokenizer and ONNX Runtime session all run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "kg/backfill.h"
#include "kg/client/schema.h"
#include "kg/client/test_support/test_database.h"
#include "kg/embedder.h"
#include "kg/test_support/fake_hub.h"
#include "kg/test_support/tiny_model.h"
#include "kg/wordpiece.h"

namespace kg {
namespace {
namespace fs = std::filesystem;

constexpr const char* kRepo = "acme/tiny-bert";
constexpr const char* kRevision = "0123456789abcdef0123456789abcdef01234567";

// The process id in the name keeps test runs going on at the same time apart, and the removal
// clears what an earlier process with the same id may have left.
fs::path fresh_folder(const std::string& name) {
  fs::path folder = fs::temp_directory_path() / ("quorvane-embed-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  // Each search restarts one character on, so overlapping matches count too: "aa" is found twice
  // in "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// One good model and one 383 wide, made once for the whole file; every test gets its own cache.
class Embedding : public ::testing::Test {
 protected:
  // Runs once for the Embedding suite and again for Backfill, which inherits it. The teardown of
  // one suite removes the folder before the other makes it anew, so one static pointer is enough.
  static void SetUpTestSuite() {
    root_ = new fs::path(fresh_folder("models"));
    auto made = testing::make_tiny_model(*root_ / "good");
    ASSERT_TRUE(made) << made.error().message;
    made = testing::make_tiny_model(*root_ / "narrow", {.width = 383});
    ASSERT_TRUE(made) << made.error().message;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }

  void SetUp() override {
    // Named after the test, so no test finds a model another one downloaded. The log lies beside
    // the download cache and not in it, so a test can clear that cache and keep its log.
    cache_ = fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    log_ = cache_ / "log.txt";
    core::LogSettings settings;
    settings.filter = *core::LogFilter::parse("quorvane_kg=info");
    settings.colour = false;
    ASSERT_TRUE(core::install_file_logger(log_, settings));
  }
  void TearDown() override { fs::remove_all(cache_); }

  EmbedderOptions options(const testing::FakeHub& hub) const {
    return {ModelSource{hub.url(), kRepo, kRevision, {"onnx/model.onnx", "tokenizer.json"}}, cache_ / "cache", {}};
  }
  std::string info_path() const { return std::string("/api/models/") + kRepo + "/revision/" + kRevision; }

  static fs::path* root_;
  fs::path cache_;
  fs::path log_;
};
fs::path* Embedding::root_ = nullptr;

TEST(Tokenizer, SplitsWordsIntoTheLongestPiecesAndMarksUnknownOnes) {
  // The vocabulary is small enough to trace by hand. "##aff" and "##a" both fit after "un", so the
  // first case shows that the longer one wins; there is no "##x", so "unx" cannot be covered.
  WordPieceTokenizer tokenizer({}, {{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"un", 4}, {"##aff", 5},
                                    {"##able", 6}, {"##a", 7}, {"cafe", 8}, {",", 9}, {"!", 10}, {"中", 11}, {"文", 12},
                                    {"ab", 13}, {"$", 14}, {"a", 15}, {"i", 16}, {"οδοσ", 17}});
  struct Case {
    const char* text;
    std::vector<std::int64_t> ids;
    const char* why;
  };
  // The literal with the malformed byte is written in two parts because a hex escape takes every
  // hex digit that follows, and b is one.
  const Case cases[] = {
      {"unaffable", {4, 5, 6}, "longest piece first, then continuations"},
      {"UNAFFABLE", {4, 5, 6}, "lower-cased"},
      {"Café  CAFÉ", {8, 8}, "accents stripped after decomposition, runs of spaces dropped"},
      {"cafe,cafe!", {8, 9, 8, 10}, "punctuation stands alone"},
      {"$ab", {14, 13}, "an ASCII symbol splits like punctuation"},
      {"中文", {11, 12}, "each CJK ideograph is a word"},
      {"a\u200Bb\x01", {13}, "zero-width and control characters are removed before splitting"},
      {"unx", {1}, "a word with an uncovered part is one unknown"},
      {"a\xff" "b", {13}, "a malformed byte is dropped like a control character"},
      {"ΟΔΟΣ", {17}, "each character lowers alone: a final sigma too"},
      {"İ", {16}, "the dot above goes with the accents"},
      {"", {}, "nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenizer.pieces(c.text), c.ids) << c.why;
  // "a" and "##a" are both in the vocabulary, so pieces could cover this word; only the length
  // limit makes it a single unknown.
  EXPECT_EQ(tokenizer.pieces(std::string(101, 'a')), std::vector<std::int64_t>{1}) << "past 100 characters";

  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "cafe ";
  // The limit counts the two marks as well: of 600 words, 510 are kept between id 2 in front and
  // id 3 at the end. The last check shows that encode does not pad a short text;
  // EmbeddingModel::tokenize does that.
  auto ids = tokenizer.encode(long_text, 512);
  ASSERT_EQ(ids.size(), 512u);
  EXPECT_EQ(ids.front(), 2);
  EXPECT_EQ(ids.back(), 3);
  EXPECT_EQ(tokenizer.encode("cafe", 512), (std::vector<std::int64_t>{2, 8, 3}));
}

// Cases where the model's own tokenizer (the common tokenizer library) differs from a plain reading of
// today's Unicode tables.
TEST(Tokenizer, SplitsAsTheModelsOwnTokenizerDoes) {
  // "a" and "ab" are in the vocabulary and "b" alone is not, so the ids tell what became of a
  // character put between a and b: removed gives 8, kept in the word gives 1, and split off as its
  // own word gives 7 1 1. Id 4 exists only among the added tokens.
  auto tokenizer = WordPieceTokenizer::from_json(R"({
      "added_tokens": [{"id": 3, "content": "[SEP]", "single_word": false, "lstrip": false, "rstrip": false,
                        "normalized": false, "special": true},
                       {"id": 4, "content": "[SEP]]", "normalized": false}],
      "normalizer": {"type": "BertNormalizer", "lowercase": true},
      "model": {"type": "WordPiece", "vocab": {"[PAD]": 0, "[UNK]": 1, "[CLS]": 2, "[SEP]": 3, "[": 5, "]": 6,
                                               "a": 7, "ab": 8, "sep": 9}}})");
  ASSERT_TRUE(tokenizer) << tokenizer.error().message;
  struct Case {
    const char* text;
    std::vector<std::int64_t> ids;
    const char* why;
  };
  // In "[[SEP]]]" both added tokens match from the second character; taking the longer one leaves
  // a single closing bracket, hence 5 4 6.
  const Case cases[] = {
      {"a[SEP]ab", {7, 3, 8}, "an added token's text stands for it, even inside a word"},
      {"[[SEP]]]", {5, 4, 6}, "the longest added token at the leftmost place"},
      {"[sep]", {5, 9, 6}, "added tokens are matched before lower-casing, exactly"},
      {"a\u0378b", {1}, "an unassigned character is kept in its word"},
      {"a\U00013430b", {1}, "so is a format character assigned after Unicode 8.0"},
      {"a\u2E52b", {1}, "punctuation assigned after Unicode 8.0 does not split"},
      {"a\u1ABFb", {1}, "a nonspacing mark assigned after Unicode 8.0 is not stripped"},
      {"a\U000111C9b", {7, 1, 1}, "a character keeps its Unicode 8.0 category: this mark was punctuation"},
      {"a\u1885b", {1}, "and this mark was a letter"},
      {"a\U0002B820b", {1}, "U+2B820 is no ideograph to the model's tokenizer"},
      {"a\U0002B920b", {7, 1, 1}, "U+2B920 is"},
      {"a\u200Bb a\u00AD", {8, 7}, "a format character of Unicode 8.0 is removed"},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenizer->pieces(c.text), c.ids) << c.why;
  // The first 3 is the added token found in the text, the second the end mark that encode appends.
  EXPECT_EQ(tokenizer->encode("a[SEP]", 512), (std::vector<std::int64_t>{2, 7, 3, 3}));
}

TEST(Tokenizer, RefusesATokenizerFileOfAnotherShape) {
  // The two files with added tokens carry all four special tokens in their vocabulary, so only the
  // added token can be the cause: one asks for normalised matching and the other has no content.
  // The vocabulary that holds just [CLS] lacks the other three.
  for (const char* text : {"[]", R"({"model": {"type": "BPE", "vocab": {}}})",
                           R"({"model": {"type": "WordPiece", "vocab": {"[CLS]": 0}}})",
                           R"({"normalizer": {"type": "NFC"}, "model": {"type": "WordPiece", "vocab": {}}})",
                           R"({"added_tokens": [{"id": 0, "content": "[X]", "normalized": true}], "model": {"type":
                               "WordPiece", "vocab": {"[PAD]": 0, "[UNK]": 1, "[CLS]": 2, "[SEP]": 3}}})",
                           R"({"added_tokens": [{"id": 0}], "model": {"type": "WordPiece", "vocab": {"[PAD]": 0,
                               "[UNK]": 1, "[CLS]": 2, "[SEP]": 3}}})"}) {
    EXPECT_FALSE(WordPieceTokenizer::from_json(text)) << text;
  }
}

TEST(EmbedText, CutsByCharactersAndJoinsLabelAndBody) {
  // 500 triples make 1500 characters in 3000 bytes, so a limit taken in bytes would end far too
  // early and fail the test; the expected cut lies at 333 * 6 + 2 = 2000 bytes.
  std::string text;
  for (int i = 0; i < 500; ++i) text += "é€a";  // 2, 3 and 1 bytes
  std::string cut = truncate_chars(text, 1000);
  // 333 whole triples and one "é": 1000 characters, and the cut falls between two characters.
  EXPECT_TRUE(cut == text.substr(0, 333 * 6 + 2)) << cut.size() << " bytes";
  EXPECT_EQ(truncate_chars("short", 1000), "short");
  EXPECT_EQ(truncate_chars("ab", 0), "");

  EXPECT_EQ(embed_input("  Use Postgres  ", std::string("   ")), "Use Postgres");
  EXPECT_EQ(embed_input("Use Postgres", std::nullopt), "Use Postgres");
  EXPECT_EQ(embed_input(" Use Postgres", std::string(" one engine \n")), "Use Postgres\none engine");
  // The label and the newline count towards the limit. That leaves 998 characters of the body, 332
  // triples and two more, so both sides measure 2 + 1992 + 5 = 1999 bytes.
  EXPECT_EQ(embed_input("x", text).size(), truncate_chars("x\n" + text, 1000).size());
}

TEST(EmbedText, CacheFallsBackToTheTemporaryFolderWithoutHome) {
  const char* home = std::getenv("HOME");
  // Copied because unsetenv may invalidate the pointer getenv returned. HOME is put back before
  // the first check, so nothing after that runs with the variable missing.
  std::string saved = home ? home : "";
  ::unsetenv("HOME");
  fs::path cache = default_embed_cache();
  if (home) ::setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(cache, fs::temp_directory_path() / ".quorvane" / "embed-models");
  if (home) {
    EXPECT_EQ(default_embed_cache(), fs::path(saved) / ".quorvane" / "embed-models");
  }
}

TEST_F(Embedding, DownloadsOnceAndAnswersUnitVectorsOfTheModelsWidth) {
  testing::FakeHub hub(*root_ / "good", kRepo, kRevision);
  // The hub is declared before the embedder and so outlives it. The load calls this lambda on
  // another thread, and the embedder's destructor waits for a load under way, so the reference to
  // the hub stays valid.
  Embedder embedder([&] { return options(hub); });
  EXPECT_EQ(embedder.try_embed_batch({}), std::vector<std::vector<float>>{}) << "an empty batch needs no model";
  EXPECT_EQ(embedder.state(), Embedder::State::idle);

  EXPECT_FALSE(embedder.try_embed("anything")) << "not ready yet: asking starts the load";
  ASSERT_EQ(embedder.wait_settled(), Embedder::State::ready) << read(log_);
  auto vectors = embedder.try_embed_batch({"Use Postgres", "Café au lait", "cafe au lait"});
  ASSERT_TRUE(vectors);
  ASSERT_EQ(vectors->size(), 3u);
  double norm = 0;
  for (float v : (*vectors)[0]) norm += v * v;
  EXPECT_EQ((*vectors)[0].size(), kEmbeddingWidth);
  EXPECT_NEAR(norm, 1.0, 1e-4);
  // Both texts sit in one batch under the same padding, so exact equality can be asked for. The
  // text run alone below may be padded differently, and its comparison leaves room for rounding.
  EXPECT_EQ((*vectors)[1], (*vectors)[2]) << "the same tokens give the same vector";
  EXPECT_NE((*vectors)[0], (*vectors)[1]);
  auto alone = embedder.try_embed("Use Postgres");
  ASSERT_TRUE(alone);
  for (std::size_t i = 0; i < kEmbeddingWidth; ++i) EXPECT_NEAR((*alone)[i], (*vectors)[0][i], 1e-5) << "padding changes nothing";

  fs::path folder = model_folder(cache_ / "cache", options(hub).source);
  EXPECT_TRUE(fs::is_regular_file(folder / "onnx" / "model.onnx"));
  EXPECT_EQ(hub.requests(info_path()), 1);

  // A second process start finds the cached copy and asks the hub nothing.
  Embedder again([&] { return options(hub); });
  again.warm();
  ASSERT_EQ(again.wait_settled(), Embedder::State::ready);
  // The new object knows nothing of the first load, so a count still at 1 shows that the model
  // came from disk.
  EXPECT_EQ(hub.requests(info_path()), 1);
  EXPECT_EQ(count(read(log_), "kg embedder init failed"), 0);
}

TEST_F(Embedding, ABadDownloadFailsOnceAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    const char* model;
    testing::HubFault fault;
  };
  // The first three cases break the transfer. The last one arrives intact and fails on the probe
  // in Embedder::load, which checks the vector width before the copy is kept.
  const Case cases[] = {
      {"a declared size one byte off", "good", testing::HubFault::wrong_size},
      {"a flipped byte", "good", testing::HubFault::flipped_byte},
      {"a connection cut halfway", "good", testing::HubFault::cut},
      {"a model 383 wide", "narrow", testing::HubFault::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache_ / "cache");
    std::string before = read(log_);
    testing::FakeHub hub(*root_ / c.model, kRepo, kRevision, c.fault);
    Embedder embedder([&] { return options(hub); });
    embedder.warm();
    EXPECT_EQ(embedder.wait_settled(), Embedder::State::failed);
    // Each call reaches warm again, which does nothing once the state is failed; the request count
    // below proves it.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(embedder.try_embed("Use Postgres"));
    EXPECT_EQ(hub.requests(info_path()), 1) << "a failed load is never retried";
    // The log grows from case to case, so only what this case added is searched.
    std::string added = read(log_).substr(before.size());
    EXPECT_EQ(count(added, "kg embedder init failed — semantic search off, FTS only: "), 1) << added;
    EXPECT_EQ(count(added, "WARN") + count(added, "warn"), 1) << added;
    fs::path repo_folder = model_folder(cache_ / "cache", options(hub).source).parent_path();
    EXPECT_TRUE(!fs::exists(repo_folder) || fs::is_empty(repo_folder)) << "no final or partial file";
  }
}

class Backfill : public Embedding {};

std::string node_id(int n) {
  // The id takes 36 characters and the closing zero, which fit in 40; 1 gives
  // 00000000-0000-0000-0000-000000000001.
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
  return text;
}

TEST_F(Backfill, FillsEveryNodeInBatchesAndEndsOnTheEmptyFetch) {
  KG_REQUIRE_SERVER(db);
  auto graph = KnowledgeGraph::connect_lazy(db.url());
  ASSERT_TRUE(graph && graph->ensure_event_schema());
  // Even rows have a body and odd ones only a label, so both forms of the embedded text occur. Row
  // 7 is archived to show that the backfill does not pass over it.
  db.exec("INSERT INTO kg_node (kind, label, body, workspace_id, created_at, archived_at) "
          "SELECT 'Note', 'note ' || i, CASE WHEN i % 2 = 0 THEN 'body ' || i END, 'w', now() - i * interval '1 s', "
          "CASE WHEN i = 7 THEN now() END FROM generate_series(1, 100) AS i");

  testing::FakeHub hub(*root_ / "good", kRepo, kRevision);
  Embedder embedder([&] { return options(hub); });
  std::vector<std::chrono::milliseconds> sleeps;
  BackfillPacing pacing;
  // Replaces real sleeping. A readiness poll becomes a wait for the load to settle; the load must
  // be under way by then, as wait_settled does not return from idle. Every pause is recorded for
  // the count below.
  pacing.sleep = [&](std::chrono::milliseconds pause) {
    sleeps.push_back(pause);
    if (pause == pacing.readiness_poll) embedder.wait_settled();
  };
  BackfillReport report = backfill_embeddings(*graph, embedder, pacing);
  // Two fetches bring the 100 nodes, and the third, empty one ends the run. Each of the two passes
  // is followed by one pause.
  EXPECT_EQ(report.fetches, 3);
  EXPECT_EQ(report.passes, 2);
  EXPECT_EQ(report.written, 100) << "archived nodes too";
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), pacing.pause), 2);

  auto missing = graph->pool().exec("SELECT count(*) FROM kg_node WHERE embedding IS NULL");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->int64(0, 0).value(), 0);

  // What the backfill stored is what the model gives for the node's text.
  auto expected = embedder.try_embed(embed_input("note 2", std::string("body 2")));
  ASSERT_TRUE(expected);
  // The <=> operator of pgvector is the cosine distance, 0 for vectors of one direction; the small
  // bound leaves room for rounding.
  auto distance = graph->pool().exec("SELECT embedding <=> $1::vector FROM kg_node WHERE label = 'note 2'",
                                     {vector_literal(*expected)});
  ASSERT_TRUE(distance);
  EXPECT_LT(std::stod(distance->text(0, 0)), 1e-5);

  BackfillReport idle = backfill_embeddings(*graph, embedder, pacing);
  EXPECT_EQ(idle.fetches, 1);
  EXPECT_EQ(idle.passes, 0);
}

TEST_F(Backfill, KeepsAVectorWrittenByAnotherProcessAndStopsQuietlyWithoutTheColumn) {
  KG_REQUIRE_SERVER(db);
  auto graph = KnowledgeGraph::connect_lazy(db.url());
  ASSERT_TRUE(graph && graph->ensure_event_schema());
  db.exec("INSERT INTO kg_node (id, kind, label, workspace_id, created_at) VALUES ('" + node_id(1) +
          "', 'Note', 'one', 'w', now()), ('" + node_id(2) + "', 'Note', 'two', 'w', now() - interval '1 h')");
  testing::FakeHub hub(*root_ / "good", kRepo, kRevision);
  Embedder embedder([&] { return options(hub); });
  embedder.warm();
  ASSERT_EQ(embedder.wait_settled(), Embedder::State::ready);

  // Another process fills the older node while this one pauses after its first pass (the newer node).
  std::vector<float> unit(kEmbeddingWidth, 0.0f);
  // A single 1 among zeros gives a vector of length 1, and both values come through text and
  // storage exactly, so the equality query below can find the row.
  unit[0] = 1.0f;
  BackfillPacing pacing;
  // One node per pass puts a pause between the newer and the older node, which gives the other
  // write its moment.
  pacing.batch_nodes = 1;
  // May run at more than one pause: the IS NULL condition makes repeats do nothing and would leave
  // a vector the backfill itself had stored.
  pacing.sleep = [&](std::chrono::milliseconds) {
    db.exec("UPDATE kg_node SET embedding = '" + vector_literal(unit) + "' WHERE id = '" + node_id(2) +
            "' AND embedding IS NULL");
  };
  BackfillReport report = backfill_embeddings(*graph, embedder, pacing);
  EXPECT_EQ(report.written, 1) << "node 2 was either fetched before the other write, and left as it was, or not at all";
  auto kept = graph->pool().exec("SELECT count(*) FROM kg_node WHERE embedding = $1::vector", {vector_literal(unit)});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->int64(0, 0).value(), 1);

  // With the column gone, the run counts one fetch and ends without a pass, although there are
  // nodes with no vector.
  db.exec("ALTER TABLE kg_node DROP COLUMN embedding");
  db.exec("INSERT INTO kg_node (kind, label, workspace_id) VALUES ('Note', 'three', 'w')");
  BackfillReport without = backfill_embeddings(*graph, embedder, {});
  EXPECT_EQ(without.fetches, 1);
  EXPECT_EQ(without.passes, 0);
}

TEST_F(Backfill, EndsAtOnceWhenTheModelFailed) {
  KG_REQUIRE_SERVER(db);
  auto graph = KnowledgeGraph::connect_lazy(db.url());
  ASSERT_TRUE(graph && graph->ensure_event_schema());
  testing::FakeHub hub(*root_ / "narrow", kRepo, kRevision);
  Embedder embedder([&] { return options(hub); });
  BackfillPacing pacing;
  // The narrow model makes the load fail, and this wait lets the backfill meet the failed state;
  // it then ends before it fetches a single node.
  pacing.sleep = [&](std::chrono::milliseconds) { embedder.wait_settled(); };
  EXPECT_EQ(backfill_embeddings(*graph, embedder, pacing).fetches, 0);
}

TEST_F(Backfill, ASearchFindsANodeOnlyTheVectorSideRanks) {
  KG_REQUIRE_SERVER(db);
  auto graph = KnowledgeGraph::connect_lazy(db.url());
  ASSERT_TRUE(graph && graph->ensure_event_schema());
  // Full text never matches "cafe" to "Café" (no accent folding in the english configuration); the
  // tokenizer folds both to the same pieces, so their vectors are equal.
  db.exec("INSERT INTO kg_node (id, kind, label, workspace_id, updated_at) VALUES "
          "('" + node_id(1) + "', 'Note', 'Café au lait', 'w', '2025-01-01'), "
          "('" + node_id(2) + "', 'Note', 'cafe opening hours', 'w', '2025-01-02'), "
          "('" + node_id(3) + "', 'Note', 'Use Postgres', 'w', '2025-01-03'), "
          "('" + node_id(4) + "', 'Note', 'Café au lait', 'w', '2025-01-04')");
  // Node 4 shares node 1's label and so its vector. It must stay out of the results although the
  // backfill fills archived nodes too, hence the 4 written below.
  db.exec("UPDATE kg_node SET archived_at = now() WHERE id = '" + node_id(4) + "'");
  testing::FakeHub hub(*root_ / "good", kRepo, kRevision);
  Embedder embedder([&] { return options(hub); });
  embedder.warm();
  ASSERT_EQ(embedder.wait_settled(), Embedder::State::ready);
  BackfillPacing pacing;
  pacing.sleep = [](std::chrono::milliseconds) {};
  ASSERT_EQ(backfill_embeddings(*graph, embedder, pacing).written, 4);

  QueryEmbedder query_embedder = [&](const std::string& text) { return embedder.try_embed(text); };
  // Node 2 holds cafe but neither au nor lait, and the text search alone returns nothing: one
  // shared word does not make a match.
  auto text_only = graph->list_nodes("w", std::nullopt, "cafe au lait", 10);
  ASSERT_TRUE(text_only);
  EXPECT_TRUE(text_only->empty());
  auto fused = graph->list_nodes("w", std::nullopt, "cafe au lait", 10, query_embedder);
  ASSERT_TRUE(fused);
  ASSERT_FALSE(fused->empty());
  // Node 1 has the oldest updated_at of the four, so it cannot owe first place to recency.
  EXPECT_EQ(fused->front().id, node_id(1)) << "the nearest vector, and never the archived twin";
  for (const auto& node : *fused) EXPECT_NE(node.id, node_id(4));

  // "cafe" alone matches node 2 by full text and node 1 only by vector: both come back, the text match first.
  auto both = graph->list_nodes("w", std::nullopt, "cafe", 2, query_embedder);
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].id, node_id(2));
}

}  // namespace
}  // namespace kg
