// kg.remember: any other piece of knowledge, stored as a node of the caller's kind (Note by default).
#include "mcp/tools/tool.h"

namespace mcp::tools {

core::Result<ToolRun> prepare_remember(const Json& arguments) {
  QV_TRY(Args args, Args::of(arguments, "RememberReq"));
  QV_TRY(std::string label, args.text("label"));
  QV_TRY(std::string body, args.text("body"));
  QV_TRY(auto kind, args.optional_text("kind"));
  QV_TRY(auto workspace, args.optional_text("workspace_id"));
  QV_TRY(auto agent, args.optional_text("agent_id"));
  return [=](kg::Connection& tx) -> core::Result<ToolOutcome> {
    QV_TRY(kg::Rows rows, tx.exec("INSERT INTO kg_node (kind, label, body, workspace_id, created_by_agent) "
                                  "VALUES ($1, $2, $3, $4, $5) RETURNING " + std::string(kNodeColumns),
                                  {kind.value_or("Note"), label, body, workspace, agent}));
    QV_TRY(Node node, read_one_node(rows));
    return ToolOutcome{"Noted. id=" + node.id + " label=\"" + node.label + "\"", 1};
  };
}

}  // namespace mcp::tools
