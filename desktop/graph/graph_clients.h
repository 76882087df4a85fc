// The graph clients of the process: one lazily connecting client per distinct graph URL, the default
// graph URL of the local engine, and the small services other features call (the pane spawner's
// membership lookup, the merged pull-request recorder, the spend samples, the graph server's launch
// configuration).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/result.h"
#include "kg/knowledge_graph.h"

namespace desktop::graph {

using kg::Json;

// 15432 unless QUORVANE_GRAPH_PORT names another port.
int engine_port();
// The local engine's URL: no password, the password file named by passfile=.
std::string default_kg_url();

// The process-wide client of `url` (compared byte for byte), created on first use; fails, storing
// nothing, when the URL is not a postgres(ql):// URL. Thread-safe.
core::Result<kg::KnowledgeGraph> kg(const std::string& url);

// The person's oldest membership, waiting at most until `deadline`.
core::Result<std::optional<kg::Membership>> primary_membership(const kg::KnowledgeGraph& client,
                                                               const std::string& person_id,
                                                               std::chrono::steady_clock::time_point deadline);

// Records an outcome at the default graph URL; every failure stays inside.
void record_outcome(const kg::OutcomeReq& request);
// Samples the account spend at the default graph URL; every failure stays inside.
void record_usage_snapshot(const kg::UsageSnapshot& snapshot);

// The graph server program beside this executable, else on PATH.
std::optional<std::string> find_mcp_binary();
// {mcp_path, kg_url}: the given URL, or the default one.
Json mcp_config(const std::optional<std::string>& url);

}  // namespace desktop::graph
