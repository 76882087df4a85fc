/*
 * Checks the node helpers without a database: rows are built by hand, passed through the
 * functions, and compared as id lists, strings or a whole JSON dump. The two small builders below
 * keep the ranking cases to one line each.
 */
#include "kg/nodes.h"

#include <gtest/gtest.h>

namespace kg {
namespace {

RawNode raw(const std::string& id) { return RawNode{.id = id, .kind = "Note", .label = id}; }

std::vector<std::string> ids(const std::vector<RawNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& node : nodes) out.push_back(node.id);
  return out;
}

TEST(NormalizePath, TrimsTrailingSlashesAndOneLeadingDotSlash) {
  // "./" gives "." because trailing slashes go before the leading "./" is looked for; "././a"
  // shows that one prefix is removed, not a run of them.
  const std::pair<const char*, const char*> cases[] = {
      {"  ./src/lib.rs//  ", "src/lib.rs"}, {"./", "."},  {"/", ""},     {"././a", "./a"},
      {".//a", "/a"},                      {"", ""},     {"a/b", "a/b"}, {"\t./x/\n", "x"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_path(input), expected) << '"' << input << '"';
}

TEST(FuseByRrf, BothListsRankAheadAndTiesKeepFirstSeenOrder) {
  // b is in both lists; a (text rank 1) and x (vector rank 1) tie and a was met first.
  auto fused = fuse_by_rrf({raw("a"), raw("b")}, {raw("x"), raw("b")}, 10);
  EXPECT_EQ(ids(fused), (std::vector<std::string>{"b", "a", "x"}));
  // z leads its own list, so it ties with a at 1/61 and passes b at 1/62; the limit of 2 then cuts
  // b and c. The next two cases take the early returns for an empty list.
  EXPECT_EQ(ids(fuse_by_rrf({raw("a"), raw("b"), raw("c")}, {raw("z")}, 2)), (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(ids(fuse_by_rrf({}, {raw("z"), raw("y")}, 1)), (std::vector<std::string>{"z"}));
  EXPECT_EQ(ids(fuse_by_rrf({raw("a"), raw("b")}, {}, 1)), (std::vector<std::string>{"a"}));
}

TEST(FuseByRrf, ANodeFoundByBothKeepsTheFullTextRow) {
  RawNode text = raw("b");
  text.label = "from text";
  RawNode vector = raw("b");
  vector.label = "from vector";
  auto fused = fuse_by_rrf({text}, {vector}, 5);
  // ASSERT stops the test here, since the next check would index an empty vector.
  ASSERT_EQ(fused.size(), 1u);
  EXPECT_EQ(fused[0].label, "from text");
}

TEST(NodeJson, TimesUseTheFewestOfThreeSixOrNineDigitsAndKindsFallBackToNote) {
  const std::pair<const char*, const char*> times[] = {
      {"2025-03-01 10:20:30+00", "2025-03-01T10:20:30Z"},
      {"2025-03-01 10:20:30.12+00", "2025-03-01T10:20:30.120Z"},
      {"2025-03-01 10:20:30.123456+00", "2025-03-01T10:20:30.123456Z"},
      {"2025-03-01 10:20:30.1234+00", "2025-03-01T10:20:30.123400Z"},
  };
  for (const auto& [input, expected] : times) EXPECT_EQ(rfc3339_utc(input), expected);
  EXPECT_EQ(node_kind_name(node_kind_from("Repo")), "Repo");
  EXPECT_EQ(node_kind_name(node_kind_from("Agent")), "Note");
  EXPECT_EQ(node_kind_name(node_kind_from("decision")), "Note") << "kinds compare case-sensitively";
  auto json = to_json(into_kg_node(RawNode{.id = "i", .kind = "Task", .label = "l", .created_at = times[0].first,
                                           .updated_at = times[1].first}));
  // Comparing the dumped text also pins the key order and shows that unset optionals are written
  // as null, not left out.
  EXPECT_EQ(json.dump(), R"({"id":"i","kind":"Note","label":"l","body":null,"workspace_id":null,"created_by_agent":null,)"
                         R"("created_at":"2025-03-01T10:20:30Z","updated_at":"2025-03-01T10:20:30.120Z","archived_at":null,)"
                         R"("outcome":null,"shipped_in":null})");
  EXPECT_EQ(node_cols_prefixed("n").substr(0, 20), "n.id, n.kind, n.labe");
}

TEST(ParseUuid, AcceptsHyphenatedAndSimpleFormsOnly) {
  EXPECT_EQ(parse_uuid("0E8F5A38-1A6B-4C7E-9A0F-2B3C4D5E6F70").value(), "0e8f5a38-1a6b-4c7e-9a0f-2b3c4d5e6f70");
  EXPECT_EQ(parse_uuid("0e8f5a381a6b4c7e9a0f2b3c4d5e6f70").value(), "0e8f5a38-1a6b-4c7e-9a0f-2b3c4d5e6f70");
  // The last text is still 36 characters long, but has 33 digits and three hyphens, so a check of
  // the total length alone would let it through.
  for (const char* bad : {"abc", "", "0e8f5a38-1a6b-4c7e-9a0f-2b3c4d5e6f7g", "0e8f5a38-1a6b4c7e-9a0f-2b3c4d5e6f700"}) {
    EXPECT_FALSE(parse_uuid(bad)) << bad;
  }
}

}  // namespace
}  // namespace kg
