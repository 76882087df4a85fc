// Runs the real quorvane-mcp binary over pipes against a fresh graph database of the test server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "kg/client/pg_pool.h"
#include "kg/client/schema.h"
#include "kg/client/test_support/test_database.h"

namespace mcp::testing {

inline core::ChildOutcome run_mcp(const std::string& input, std::vector<std::pair<std::string, std::string>> env,
                                  std::vector<std::string> args = {}) {
  std::vector<std::string> argv = {QUORVANE_MCP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  env.emplace_back("NO_COLOR", "1");
  auto outcome = core::run_child(argv, {.env = std::move(env),
                                        .unset_env = {"QUORVANE_WORKSPACE_ID", "QUORVANE_AGENT_NAME", "QUORVANE_PANE_ID"},
                                        .stdin_text = input,
                                        .deadline = std::chrono::seconds(30)});
  EXPECT_TRUE(outcome) << outcome.error().message;
  return outcome ? *outcome : core::ChildOutcome{};
}

// A graph database at the current schema, with a pool for checking what the server wrote.
class Graph {
 public:
  explicit Graph(const std::string& url) : pool_(kg::Pool::create(*kg::parse_pg_url(url))) {
    auto schema = kg::ensure_event_schema(*pool_);
    EXPECT_TRUE(schema) << schema.error().message;
  }
  std::string scalar(const std::string& sql, const kg::Params& params = {}) const {
    auto rows = pool_->exec(sql, params);
    EXPECT_TRUE(rows) << rows.error().message;
    return rows && rows->size() > 0 ? rows->text(0, 0) : "<none>";
  }
  kg::Pool& pool() const { return *pool_; }

 private:
  std::shared_ptr<kg::Pool> pool_;
};

}  // namespace mcp::testing
