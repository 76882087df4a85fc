// kg.query: full-text search over every node's title and body, newest first.
#include <algorithm>

#include "mcp/tools/tool.h"

namespace mcp::tools {

core::Result<ToolRun> prepare_query(const Json& arguments) {
  QV_TRY(Args args, Args::of(arguments, "QueryReq"));
  QV_TRY(std::string query, args.text("query"));
  QV_TRY(auto limit, args.optional_integer("limit", INT64_MIN, INT64_MAX, "i64"));
  QV_TRY(auto kind, args.optional_text("kind"));
  std::int64_t effective = std::min<std::int64_t>(limit.value_or(10), 50);
  return [=](kg::Connection& tx) -> core::Result<ToolOutcome> {
    // The vector expression is the one the full-text index covers, so the index serves the search.
    QV_TRY(kg::Rows rows, tx.exec("SELECT " + std::string(kNodeColumns) +
                                      " FROM kg_node WHERE to_tsvector('english', coalesce(label,'') || ' ' || "
                                      "coalesce(body,'')) @@ plainto_tsquery('english', $1) "
                                      "AND ($2::text IS NULL OR kind = $2) ORDER BY created_at DESC LIMIT $3::bigint",
                                  {query, kind, std::to_string(effective)}));
    QV_TRY(auto nodes, read_nodes(rows));
    if (nodes.empty()) return ToolOutcome{"No matching nodes found.", 0};
    std::string text;
    for (const Node& node : nodes) {
      if (!text.empty()) text += '\n';
      text += "[" + node.kind + "] " + node.label + " \u2014 " + node.body.value_or("") + " (" + node.id + ")";
    }
    return ToolOutcome{std::move(text), static_cast<int>(nodes.size())};
  };
}

}  // namespace mcp::tools
