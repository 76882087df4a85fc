/*
 * A tools/call request is resolved here in a fixed order: the name picks an entry from a constant
 * table, missing identity members are filled in, the entry's prepare step decodes the arguments
 * into a closure, and that closure runs inside a transaction. Decoding finishes before a
 * connection is leased, so a bad argument costs no database work and leaves no kg_event row. The
 * tool and its event row read the same filled-in arguments, so both see the same workspace and
 * agent.
 */
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "mcp/tools/tool.h"
#include "mcp/tools/tools.h"

namespace mcp::tools {
namespace {

struct ToolEntry {
  std::string_view name;
  std::string_view event_kind;  // the kg_event kind: "read" or "write"
  ToolPrepare prepare;
};

constexpr ToolEntry kTools[] = {
    {"kg.write_decision", "write", &prepare_write_decision}, {"kg.record_attempt", "write", &prepare_record_attempt},
    {"kg.claim_file", "write", &prepare_claim_file},         {"kg.query", "read", &prepare_query},
    {"kg.related", "read", &prepare_related},                {"kg.remember", "write", &prepare_remember},
    {"kg.link", "write", &prepare_link},
};

// Absent, null and non-string members all come back as nullopt, so the event row never fails over
// the type of an identity member.
std::optional<std::string> text_member(const Json& arguments, std::string_view name) {
  if (!arguments.is_object()) return std::nullopt;
  auto member = arguments.find(name);
  if (member == arguments.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// The tool's statements and its kg_event row commit together, or nothing does.
core::Result<ToolOutcome> run_in_transaction(kg::Pool& pool, const ToolEntry& tool, const ToolRun& run,
                                             const Json& arguments) {
  // The clock starts before the lease, so latency_ms includes any wait for a pooled connection,
  // but not the event insert or the commit.
  auto started = std::chrono::steady_clock::now();
  QV_TRY(kg::Lease lease, pool.acquire());
  QV_TRY_VOID(lease->exec("BEGIN"));
  // The lambda gives QV_TRY a scope of its own: a failing step returns from here, and control
  // still reaches the ROLLBACK below.
  auto outcome = [&]() -> core::Result<ToolOutcome> {
    // SET LOCAL ends with the transaction, so the limit does not follow the connection back into
    // the pool.
    QV_TRY_VOID(lease->exec("SET LOCAL statement_timeout = '10s'"));
    QV_TRY(ToolOutcome done, run(*lease));
    auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    QV_TRY_VOID(lease->exec("INSERT INTO kg_event (operation, kind, workspace_id, agent_id, node_count, latency_ms) "
                            "VALUES ($1, $2, $3, $4, $5::int, $6::int)",
                            {std::string(tool.name), std::string(tool.event_kind), text_member(arguments, "workspace_id"),
                             text_member(arguments, "agent_id"), std::to_string(done.node_count),
                             std::to_string(latency.count())}));
    QV_TRY_VOID(lease->exec("COMMIT"));
    return done;
  }();
  if (!outcome) (void)lease->exec("ROLLBACK");
  return outcome;
}

}  // namespace

void apply_identity_defaults(Json& arguments) {
  if (!arguments.is_object()) return;
  // An explicit null counts as present and keeps the default out.
  if (!arguments.contains("workspace_id")) {
    if (const char* workspace = std::getenv("QUORVANE_WORKSPACE_ID")) arguments["workspace_id"] = workspace;
  }
  if (!arguments.contains("agent_id")) {
    if (const char* agent = std::getenv("QUORVANE_AGENT_NAME")) {
      arguments["agent_id"] = agent;
    } else if (const char* pane = std::getenv("QUORVANE_PANE_ID")) {
      arguments["agent_id"] = pane;
    }
  }
}

core::Result<Json> tools_call(const Json& params, kg::Pool& pool) {
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
    return core::fail("missing tool name", core::ErrorKind::invalid);
  }
  std::string name = params["name"].get<std::string>();
  Json arguments = params.contains("arguments") ? params["arguments"] : Json::object();
  apply_identity_defaults(arguments);
  const ToolEntry* tool = nullptr;
  for (const ToolEntry& entry : kTools) {
    if (entry.name == name) tool = &entry;
  }
  if (tool == nullptr) return core::fail("unknown tool: " + name, core::ErrorKind::invalid);
  QV_TRY(ToolRun run, tool->prepare(arguments));
  QV_TRY(ToolOutcome outcome, run_in_transaction(pool, *tool, run, arguments));
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", outcome.text}}})}};
}

}  // namespace mcp::tools
