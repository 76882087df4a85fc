// kg.write_decision: a new Decision node, and a SUPERSEDES edge to the decision it replaces.
#include "mcp/tools/tool.h"

namespace mcp::tools {

// All members are decoded to values before the closure is built, and the closure copies them,
// because it runs later and must not lean on Args.
core::Result<ToolRun> prepare_write_decision(const Json& arguments) {
  QV_TRY(Args args, Args::of(arguments, "WriteDecisionReq"));
  QV_TRY(std::string label, args.text("label"));
  QV_TRY(std::string body, args.text("body"));
  QV_TRY(auto workspace, args.optional_text("workspace_id"));
  QV_TRY(auto agent, args.optional_text("agent_id"));
  QV_TRY(auto supersedes, args.optional_uuid("supersedes"));
  return [=](kg::Connection& tx) -> core::Result<ToolOutcome> {
    QV_TRY(kg::Rows rows, tx.exec("INSERT INTO kg_node (kind, label, body, workspace_id, created_by_agent) "
                                  "VALUES ('Decision', $1, $2, $3, $4) RETURNING " + std::string(kNodeColumns),
                                  {label, body, workspace, agent}));
    QV_TRY(Node node, read_one_node(rows));
    // The edge runs from the new decision to the old one. If the old id names no node, the foreign
    // key rejects the insert, the error leaves the closure, and the caller's rollback removes the
    // new decision too.
    if (supersedes) {
      QV_TRY_VOID(tx.exec("INSERT INTO kg_edge (from_node_id, to_node_id, edge_type) VALUES ($1::uuid, $2::uuid, 'SUPERSEDES')",
                          {node.id, *supersedes}));
    }
    return ToolOutcome{"Decision recorded. id=" + node.id + " label=\"" + node.label + "\"", 1};
  };
}

}  // namespace mcp::tools
