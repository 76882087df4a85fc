// kg.record_attempt: an Attempt node carrying its outcome and notes, and an ON edge to its task.
#include "mcp/tools/tool.h"

namespace mcp::tools {
namespace {

core::Result<std::string> outcome_word(const Args& args) {
  QV_TRY(auto word, args.optional_text("outcome"));
  if (!word) return core::fail("missing field `outcome`", core::ErrorKind::invalid);
  if (*word != "success" && *word != "failure" && *word != "partial") {
    return core::fail("unknown variant `" + *word + "`, expected one of `success`, `failure`, `partial`",
                      core::ErrorKind::invalid);
  }
  return *word;
}

}  // namespace

core::Result<ToolRun> prepare_record_attempt(const Json& arguments) {
  QV_TRY(Args args, Args::of(arguments, "RecordAttemptReq"));
  QV_TRY(std::string label, args.text("label"));
  QV_TRY(std::string outcome, outcome_word(args));
  QV_TRY(auto notes, args.optional_text("notes"));
  QV_TRY(auto task, args.optional_uuid("task_node_id"));
  QV_TRY(auto workspace, args.optional_text("workspace_id"));
  QV_TRY(auto agent, args.optional_text("agent_id"));
  return [=](kg::Connection& tx) -> core::Result<ToolOutcome> {
    // The graph keeps an attempt's outcome and notes on the node itself, where the brief reads them.
    QV_TRY(kg::Rows rows, tx.exec("INSERT INTO kg_node (kind, label, body, outcome, workspace_id, created_by_agent) "
                                  "VALUES ('Attempt', $1, $2, $3, $4, $5) RETURNING " + std::string(kNodeColumns),
                                  {label, notes, outcome, workspace, agent}));
    QV_TRY(Node node, read_one_node(rows));
    if (task) {
      QV_TRY_VOID(tx.exec("INSERT INTO kg_edge (from_node_id, to_node_id, edge_type) VALUES ($1::uuid, $2::uuid, 'ON')",
                          {node.id, *task}));
    }
    return ToolOutcome{"Attempt recorded. id=" + node.id + " label=\"" + node.label + "\"", 1};
  };
}

}  // namespace mcp::tools
