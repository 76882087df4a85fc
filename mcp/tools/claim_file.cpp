// kg.claim_file: gets or creates the File node, then the claiming Agent node, then the OWNS edge.
#include "mcp/tools/tool.h"

namespace mcp::tools {
namespace {

core::Result<Node> file_node(kg::Connection& tx, const std::string& path, const std::optional<std::string>& workspace) {
  QV_TRY(kg::Rows inserted, tx.exec("INSERT INTO kg_node (kind, label, workspace_id) VALUES ('File', $1, $2) "
                                    "ON CONFLICT DO NOTHING RETURNING " + std::string(kNodeColumns),
                                    {path, workspace}));
  if (inserted.size() > 0) return read_one_node(inserted);
  QV_TRY(kg::Rows found, tx.exec("SELECT " + std::string(kNodeColumns) +
                                     " FROM kg_node WHERE kind = 'File' AND label = $1 LIMIT 1",
                                 {path}));
  return read_one_node(found);
}

// Nothing makes Agent labels unique, so claims by one agent take turns on a lock named after the label
// and reuse the node the first one made.
core::Result<std::string> agent_node_id(kg::Connection& tx, const std::string& agent,
                                        const std::optional<std::string>& workspace) {
  QV_TRY_VOID(tx.exec("SELECT pg_advisory_xact_lock(hashtextextended('kg-agent:' || $1, 0))", {agent}));
  QV_TRY(kg::Rows found, tx.exec("SELECT id FROM kg_node WHERE kind = 'Agent' AND label = $1 ORDER BY created_at LIMIT 1",
                                 {agent}));
  if (found.size() > 0) return found.text(0, 0);
  QV_TRY(kg::Rows inserted, tx.exec("INSERT INTO kg_node (kind, label, workspace_id) VALUES ('Agent', $1, $2) RETURNING id",
                                    {agent, workspace}));
  return inserted.text(0, 0);
}

}  // namespace

core::Result<ToolRun> prepare_claim_file(const Json& arguments) {
  QV_TRY(Args args, Args::of(arguments, "ClaimFileReq"));
  QV_TRY(std::string path, args.text("file_path"));
  QV_TRY(auto workspace, args.optional_text("workspace_id"));
  QV_TRY(auto agent, args.optional_text("agent_id"));
  return [=](kg::Connection& tx) -> core::Result<ToolOutcome> {
    QV_TRY(Node file, file_node(tx, path, workspace));
    if (agent) {
      QV_TRY(std::string agent_id, agent_node_id(tx, *agent, workspace));
      QV_TRY_VOID(tx.exec("INSERT INTO kg_edge (from_node_id, to_node_id, edge_type) VALUES ($1::uuid, $2::uuid, 'OWNS') "
                          "ON CONFLICT DO NOTHING",
                          {agent_id, file.id}));
    }
    return ToolOutcome{"File claim registered. file=\"" + file.label + "\" node_id=" + file.id, 1};
  };
}

}  // namespace mcp::tools
