#include <gtest/gtest.h>

#include <filesystem>

#include "mcp/server_test_support.h"

namespace mcp {
namespace {

// The official MCP TypeScript client against the real binary; the checks live in e2e/sdk_client.test.mjs.
TEST(SdkClient, ConnectsListsCallsAndReportsErrors) {
  KG_REQUIRE_SERVER(db);
  testing::Graph graph(db.url());
  ASSERT_TRUE(std::filesystem::exists(QUORVANE_MCP_E2E_DIR "/node_modules/@modelcontextprotocol/sdk"))
      << "the MCP client is not installed: run scripts/install-deps";
  auto outcome = core::run_child({"node", "--test", "sdk_client.test.mjs"},
                                 {.env = {{"QUORVANE_MCP_BINARY", QUORVANE_MCP_BINARY}, {"QUORVANE_TEST_KG_URL", db.url()}},
                                  .working_dir = QUORVANE_MCP_E2E_DIR,
                                  .deadline = std::chrono::seconds(90)});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->succeeded()) << outcome->out << outcome->err;
}

}  // namespace
}  // namespace mcp
