// kg.link: a typed edge between two existing nodes; drawing it again changes nothing.
#include "mcp/tools/tool.h"

namespace mcp::tools {

core::Result<ToolRun> prepare_link(const Json& arguments) {
  QV_TRY(Args args, Args::of(arguments, "LinkReq"));
  QV_TRY(std::string from, args.uuid("from_node_id"));
  QV_TRY(std::string to, args.uuid("to_node_id"));
  QV_TRY(std::string edge_type, args.text("edge_type"));
  return [=](kg::Connection& tx) -> core::Result<ToolOutcome> {
    QV_TRY(kg::Rows rows, tx.exec("INSERT INTO kg_edge (from_node_id, to_node_id, edge_type) VALUES ($1::uuid, $2::uuid, $3) "
                                  "ON CONFLICT DO NOTHING",
                                  {from, to, edge_type}));
    return ToolOutcome{"Linked (" + edge_type + ").", rows.affected()};
  };
}

}  // namespace mcp::tools
