// The knowledge-graph commands: the engine (up, down, status), the graph server's configuration, and
// the read views, brief, insights and membership mirror. Each takes the graph URL the page sends, or
// the default graph URL when it sends none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

void register_graph_commands(CommandRegistry& registry);

// At program start, on the blocking pool: the engine comes back up unless the user stopped it.
void start_graph_engine_at_launch(Runtime& runtime);

CommandResult graph_status(CommandContext& context, std::optional<std::string> kg_url);
CommandResult graph_up(CommandContext& context);
CommandResult graph_down(CommandContext& context);
CommandResult graph_overview(CommandContext& context, std::optional<std::string> workspace_id,
                             std::optional<std::string> kg_url);
CommandResult graph_list_nodes(CommandContext& context, std::optional<std::string> workspace_id,
                               std::optional<std::string> kind, std::optional<std::string> query,
                               std::optional<std::int64_t> limit, std::optional<std::string> kg_url);
CommandResult graph_node_neighbors(CommandContext& context, std::string node_id, std::optional<std::string> kg_url);
CommandResult graph_subgraph(CommandContext& context, std::optional<std::string> workspace_id,
                             std::optional<std::int64_t> limit, std::optional<std::string> kg_url);
CommandResult graph_brief(CommandContext& context, std::string workspace_id, std::optional<std::string> kg_url);
CommandResult graph_insights(CommandContext& context, std::int64_t days, std::optional<std::string> kg_url);
CommandResult graph_mirror_membership(CommandContext& context, std::string org_id, std::string org_name,
                                      std::optional<std::string> team_id, std::optional<std::string> team_name,
                                      std::string role);
CommandResult graph_mcp_config(CommandContext& context, std::optional<std::string> kg_url);

}  // namespace desktop
