#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp/server_test_support.h"

namespace mcp {
namespace {

using testing::run_mcp;

constexpr std::string_view kInit = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
constexpr std::string_view kInitResult =
    R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"quorvane-graph","version":"0.4.1"}}})";

std::string line(std::string_view text) { return std::string(text) + "\n"; }

// A closed port: every protocol answer that needs no database must still come.
const std::vector<std::pair<std::string, std::string>> kNoDatabase = {{"QUORVANE_KG_URL", "postgres://u@127.0.0.1:1/db"}};

TEST(Server, AnswersLineByLineByteForByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"\n  \t \n\r\n", ""},
      {line(kInit), line(kInitResult)},
      {std::string(kInit) + "\r\n", line(kInitResult)},
      {std::string(kInit), line(kInitResult)},  // last line without a line feed
      {R"({"jsonrpc":"2.0","id":"abc","method":"ping"})" "\n",
       R"({"jsonrpc":"2.0","id":"abc","result":{}})" "\n"},
      {R"({"jsonrpc":"2.0","id":{"z":1,"a":[true,null]},"method":"ping"})" "\n",
       R"({"jsonrpc":"2.0","id":{"a":[true,null],"z":1},"result":{}})" "\n"},
      {R"({"jsonrpc":"2.0","id":1e2,"method":"ping"})" "\n", R"({"jsonrpc":"2.0","id":100.0,"result":{}})" "\n"},
      {R"({"jsonrpc":"2.0","id":-3,"method":"Tools/List"})" "\n",
       R"({"jsonrpc":"2.0","id":-3,"error":{"code":-32601,"message":"Method not found","data":"unknown method: Tools/List"}})" "\n"},
      {R"({"jsonrpc":"2.0","id":2,"method":"notifications/initialized"})" "\n",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found","data":"unknown method: notifications/initialized"}})" "\n"},
      // Notifications, whatever their method, are never answered.
      {R"({"jsonrpc":"2.0","method":"tools/list"})" "\n" R"({"jsonrpc":"2.0","id":null,"method":"initialize"})" "\n", ""},
      {R"({"id":7,"method":"tools/list"})" "\n",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error","data":"missing field `jsonrpc` at line 1 column 30"}})" "\n"},
      {R"({"jsonrpc":"2.0","method":5})" "\n",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error","data":"invalid type: integer `5`, expected a string at line 1 column 28"}})" "\n"},
      {line(kInit) + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n" +
           R"({"jsonrpc":"2.0","id":"b","method":"ping","params":[1]})" "\n",
       line(kInitResult) + R"({"jsonrpc":"2.0","id":"b","result":{}})" "\n"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"kg.nope","arguments":3}})" "\n",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":"Tool error","data":"unknown tool: kg.nope"}})" "\n"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":"kg.query"})" "\n",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":"Tool error","data":"missing tool name"}})" "\n"},
  };
  for (const auto& [input, expected] : cases) {
    auto outcome = run_mcp(input, kNoDatabase);
    EXPECT_EQ(outcome.out, expected) << input;
    EXPECT_EQ(outcome.exit_status, 0) << input;
  }
}

TEST(Server, TheCatalogueIsTheSameEveryTime) {
  std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n";
  auto outcome = run_mcp(request + request, kNoDatabase);
  auto split = outcome.out.find('\n');
  ASSERT_NE(split, std::string::npos);
  std::string first = outcome.out.substr(0, split + 1);
  EXPECT_EQ(outcome.out, first + first);
  auto catalogue = nlohmann::json::parse(first)["result"]["tools"];
  ASSERT_EQ(catalogue.size(), 7u);
  EXPECT_EQ(catalogue[0]["name"], "kg.write_decision");
  EXPECT_EQ(catalogue[6]["name"], "kg.link");
  EXPECT_NE(first.find(R"({"description":"Record a design)"), std::string::npos);
  EXPECT_NE(first.find(R"("properties":{"agent_id":{"description":"ID of the agent making this decision","type":"string"},"body")"),
            std::string::npos);
  EXPECT_NE(first.find(R"("limit":{"default":10,"maximum":50,"type":"integer"})"), std::string::npos);
  EXPECT_NE(first.find(R"("outcome":{"enum":["success","failure","partial"],"type":"string"})"), std::string::npos);
  EXPECT_NE(first.find(R"("required":["from_node_id","to_node_id","edge_type"],"type":"object"},"name":"kg.link"})"),
            std::string::npos);
}

TEST(Server, FatalFaultsEndWithStatusOne) {
  auto bad_utf8 = run_mcp(line(kInit) + "{\"jsonrpc\":\"\xff\"}\n" + line(kInit), kNoDatabase);
  EXPECT_EQ(bad_utf8.exit_status, 1);
  EXPECT_EQ(bad_utf8.out, line(kInitResult)) << "the line before is answered, nothing after";
  EXPECT_NE(bad_utf8.err.find("Error: stream did not contain valid UTF-8\n"), std::string::npos);

  auto empty_url = run_mcp(line(kInit), {{"QUORVANE_KG_URL", ""}});
  EXPECT_EQ(empty_url.exit_status, 1);
  EXPECT_EQ(empty_url.out, "");
  EXPECT_TRUE(empty_url.err.starts_with("Error: ")) << empty_url.err;
  EXPECT_EQ(empty_url.err.find("ready"), std::string::npos);
}

TEST(Server, AClosedStdoutEndsTheServerWithStatusOne) {
  // The client stops reading before the answer is written: the write fails with a broken pipe.
  auto outcome = core::run_child(
      {"/bin/sh", "-c", "{ sleep 0.3; printf '%s\\n' \"$1\"; } | { \"$0\"; echo \"exit=$?\" >&2; } | true",
       QUORVANE_MCP_BINARY, std::string(kInit)},
      {.env = {{"QUORVANE_KG_URL", "postgres://u@127.0.0.1:1/db"}, {"NO_COLOR", "1"}}});
  ASSERT_TRUE(outcome);
  EXPECT_NE(outcome->err.find("Error: Broken pipe\nexit=1\n"), std::string::npos) << outcome->err;
}

TEST(Server, TheReadyLineMasksThePassword) {
  auto outcome = run_mcp("", {{"QUORVANE_KG_URL", "postgres://quorvane:s3cret@127.0.0.1:1/quorvane_kg"}}, {"brief-ish"});
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_NE(outcome.err.find(" INFO quorvane_mcp: quorvane-mcp ready (Quorvane Graph at postgres://quorvane:***@127.0.0.1:1/quorvane_kg)\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.err.find("s3cret"), std::string::npos);
}

TEST(Server, AnOverlongLineIsSkippedAndTheLoopGoesOn) {
  std::string huge = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":")" + std::string(17u << 20, 'a') + "\"}\n";
  auto outcome = run_mcp(huge + R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n", kNoDatabase);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.out,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error","data":"line longer than 16 MiB"}})" "\n"
            R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n");
}

}  // namespace
}  // namespace mcp
