// kg.related: the nodes reachable from one node along outgoing edges, at most five hops.
#include <algorithm>
#include <climits>

#include "mcp/tools/tool.h"

namespace mcp::tools {

core::Result<ToolRun> prepare_related(const Json& arguments) {
  QV_TRY(Args args, Args::of(arguments, "RelatedReq"));
  QV_TRY(std::string node_id, args.uuid("node_id"));
  QV_TRY(auto edge_type, args.optional_text("edge_type"));
  QV_TRY(auto depth, args.optional_integer("depth", INT32_MIN, INT32_MAX, "i32"));
  std::int64_t effective = std::min<std::int64_t>(depth.value_or(2), 5);
  return [=](kg::Connection& tx) -> core::Result<ToolOutcome> {
    // UNION keeps each (node, depth) once, so dense or cyclic graphs cost no more than the set they reach.
    QV_TRY(kg::Rows rows, tx.exec("WITH RECURSIVE reached(node_id, depth) AS ("
                                  " SELECT to_node_id, 1 FROM kg_edge WHERE from_node_id = $1::uuid"
                                  "   AND ($2::text IS NULL OR edge_type = $2)"
                                  " UNION"
                                  " SELECT e.to_node_id, r.depth + 1 FROM reached r JOIN kg_edge e ON e.from_node_id = r.node_id"
                                  "   WHERE r.depth < $3::bigint AND ($2::text IS NULL OR e.edge_type = $2))"
                                  " SELECT " + std::string(kNodeColumns) +
                                      " FROM kg_node WHERE id IN (SELECT node_id FROM reached)",
                                  {node_id, edge_type, std::to_string(effective)}));
    QV_TRY(auto nodes, read_nodes(rows));
    if (nodes.empty()) return ToolOutcome{"No related nodes found.", 0};
    std::string text;
    for (const Node& node : nodes) {
      if (!text.empty()) text += '\n';
      text += "[" + node.kind + "] " + node.label + " (" + node.id + ")";
    }
    return ToolOutcome{std::move(text), static_cast<int>(nodes.size())};
  };
}

}  // namespace mcp::tools
