/*
 * Exposes the graph engine and the graph database to the page as named commands. Registration
 * wraps the commands that wait in a template that carries the context and arguments into a job on
 * the blocking pool, so the command bodies can be plain blocking code. A read command makes a
 * client from the URL it was sent or the default one, queries it and returns JSON, and a failed
 * QV_TRY step ends the command with that error. Starting the engine, by command or at launch, also
 * queues a job that prepares the default graph's event schema.
 */
#include "desktop/graph/graph_commands.h"

#include <thread>

#include "core/workspace_manager.h"
#include "desktop/graph/graph_clients.h"
#include "desktop/graph/graph_engine.h"

namespace desktop {
namespace {

// There is a pause after each failed try but the last, so five tries wait at most 4 x 2 s = 8 s,
// beside the time the tries themselves take.
constexpr int kSchemaTries = 5;
constexpr std::chrono::seconds kSchemaRetryPause{2};

core::Result<kg::KnowledgeGraph> client_for(const std::optional<std::string>& kg_url) {
  return graph::kg(kg_url ? *kg_url : graph::default_kg_url());
}

// After the engine comes up: bring the default graph to the current layout, retrying while it settles.
void ensure_telemetry_schema(Runtime& runtime) {
  // This is a job of its own, so the caller goes on at once and never learns the outcome: after
  // the fifth failure the job simply ends.
  runtime.spawn_blocking([] {
    for (int attempt = 1; attempt <= kSchemaTries; ++attempt) {
      // The client is made anew on each try, because making it can fail just as the schema call
      // can.
      auto client = graph::kg(graph::default_kg_url());
      if (client && client->ensure_event_schema()) return;
      if (attempt < kSchemaTries) std::this_thread::sleep_for(kSchemaRetryPause);
    }
  });
}

// Every graph command but the configuration waits on the engine or the database, so it runs on the
// blocking pool and answers from there; the context is copied because the caller's is gone by then.
template <auto Command>
struct OnBlockingPool;

// Matching on the function pointer's type recovers the command's own parameter list, so run takes
// the same parameters in the same order and can be registered in the command's place.
template <class... Args, CommandResult (*Command)(CommandContext&, Args...)>
struct OnBlockingPool<Command> {
  static CommandReply run(CommandContext& context, Args... args) {
    // The closure is mutable because the command takes a non-const context, here the closure's own
    // copy.
    return answer_from_blocking_pool([context, ... args = std::move(args)]() mutable { return Command(context, args...); });
  }
};

template <auto Command>
constexpr auto kOnBlockingPool = &OnBlockingPool<Command>::run;

}  // namespace

// Each list of names follows the order of the command's parameters after the context, so a
// parameter added or moved in a command has to be added or moved here too.
void register_graph_commands(CommandRegistry& registry) {
  registry.add("graph_status", Mode::async, {"kgUrl"}, kOnBlockingPool<&graph_status>);
  registry.add("graph_up", Mode::async, {}, kOnBlockingPool<&graph_up>);
  registry.add("graph_down", Mode::async, {}, kOnBlockingPool<&graph_down>);
  registry.add("graph_overview", Mode::async, {"workspaceId", "kgUrl"}, kOnBlockingPool<&graph_overview>);
  registry.add("graph_list_nodes", Mode::async, {"workspaceId", "kind", "query", "limit", "kgUrl"}, kOnBlockingPool<&graph_list_nodes>);
  registry.add("graph_node_neighbors", Mode::async, {"nodeId", "kgUrl"}, kOnBlockingPool<&graph_node_neighbors>);
  registry.add("graph_subgraph", Mode::async, {"workspaceId", "limit", "kgUrl"}, kOnBlockingPool<&graph_subgraph>);
  registry.add("graph_brief", Mode::async, {"workspaceId", "kgUrl"}, kOnBlockingPool<&graph_brief>);
  registry.add("graph_insights", Mode::async, {"days", "kgUrl"}, kOnBlockingPool<&graph_insights>);
  registry.add("graph_mirror_membership", Mode::async, {"orgId", "orgName", "teamId", "teamName", "role"},
               kOnBlockingPool<&graph_mirror_membership>);
  registry.add("graph_mcp_config", Mode::sync, {"kgUrl"}, &graph_mcp_config);
}

void start_graph_engine_at_launch(Runtime& runtime) {
  // The runtime is captured by reference and used again after the engine is up, so it must outlive
  // this job.
  runtime.spawn_blocking([&runtime] {
    // False also covers a start that failed, so the schema job is queued only for a server that
    // came up.
    if (graph::start_at_launch(graph::EngineSettings::from_environment())) ensure_telemetry_schema(runtime);
  });
}

CommandResult graph_status(CommandContext&, std::optional<std::string> kg_url) {
  std::string url = kg_url ? *kg_url : graph::default_kg_url();
  return graph::status(graph::EngineSettings::from_environment(), url);
}

CommandResult graph_up(CommandContext& context) {
  auto started = graph::up(graph::EngineSettings::from_environment());
  if (!started) return std::unexpected(started.error());
  // Queued only once the engine is up; the command answers null without waiting for the schema.
  ensure_telemetry_schema(context.runtime);
  return Json(nullptr);
}

CommandResult graph_down(CommandContext&) {
  QV_TRY_VOID(graph::down(graph::EngineSettings::from_environment()));
  return Json(nullptr);
}

CommandResult graph_overview(CommandContext&, std::optional<std::string> workspace_id, std::optional<std::string> kg_url) {
  QV_TRY(kg::KnowledgeGraph client, client_for(kg_url));
  QV_TRY(Json stats, client.workspace_stats(workspace_id));
  return Json{{"stats", std::move(stats)}};
}

CommandResult graph_list_nodes(CommandContext&, std::optional<std::string> workspace_id, std::optional<std::string> kind,
                               std::optional<std::string> query, std::optional<std::int64_t> limit,
                               std::optional<std::string> kg_url) {
  QV_TRY(kg::KnowledgeGraph client, client_for(kg_url));
  // 100 is the limit when the page sends none, whereas graph_subgraph hands the missing limit on
  // as it is.
  QV_TRY(auto nodes, client.list_nodes(workspace_id, kind, query, limit.value_or(100)));
  Json answer = Json::array();
  for (const auto& node : nodes) answer.push_back(kg::to_json(node));
  return answer;
}

CommandResult graph_node_neighbors(CommandContext&, std::string node_id, std::optional<std::string> kg_url) {
  QV_TRY(std::string id, kg::parse_uuid(node_id));  // before any client: a bad id touches no database
  QV_TRY(kg::KnowledgeGraph client, client_for(kg_url));
  return client.neighbors(id);
}

CommandResult graph_subgraph(CommandContext&, std::optional<std::string> workspace_id, std::optional<std::int64_t> limit,
                             std::optional<std::string> kg_url) {
  QV_TRY(kg::KnowledgeGraph client, client_for(kg_url));
  return client.subgraph(workspace_id, limit);
}

CommandResult graph_brief(CommandContext&, std::string workspace_id, std::optional<std::string> kg_url) {
  QV_TRY(kg::KnowledgeGraph client, client_for(kg_url));
  return Json(client.workspace_brief(workspace_id));
}

CommandResult graph_insights(CommandContext&, std::int64_t days, std::optional<std::string> kg_url) {
  // The result of the schema call that follows is dropped on purpose: if it fails, the summary is
  // still tried, and only its error reaches the page.
  QV_TRY(kg::KnowledgeGraph client, client_for(kg_url));
  (void)client.ensure_event_schema();
  return client.insights_summary(days);
}

CommandResult graph_mirror_membership(CommandContext& context, std::string org_id, std::string org_name,
                                      std::optional<std::string> team_id, std::optional<std::string> team_name,
                                      std::string role) {
  core::WorkspaceManager store(*context.state.pool);
  QV_TRY(core::IdentityInfo identity, store.get_or_create_identity());
  // Both ids are parsed before the client is made, so a malformed organisation or team id ends the
  // command before the graph is involved.
  QV_TRY(std::string org, kg::parse_uuid(org_id));
  kg::MirrorRequest request{identity.id, org, org_name, std::nullopt, role};
  // A team needs both its id and its name; with only one of them the request goes out without a
  // team, and a lone id is not even parsed.
  if (team_id && team_name) {
    QV_TRY(std::string team, kg::parse_uuid(*team_id));
    request.team = std::make_pair(team, *team_name);
  }
  // This command takes no URL from the page: the membership goes to the default graph.
  QV_TRY(kg::KnowledgeGraph client, graph::kg(graph::default_kg_url()));
  (void)client.ensure_event_schema();
  QV_TRY_VOID(client.mirror_membership(request));
  return Json(nullptr);
}

CommandResult graph_mcp_config(CommandContext&, std::optional<std::string> kg_url) { return graph::mcp_config(kg_url); }

}  // namespace desktop
