/*
 * Keeps one graph client per URL for the life of the process and builds the local engine's default
 * URL from the environment. The two recorders get their client from kg() with that URL and return
 * quietly when there is none. The launch configuration pairs the server program's path, null if it
 * is not found, with the given or default URL.
 */
#include "desktop/graph/graph_clients.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/program_path.h"
#include "desktop/graph/graph_engine.h"
#include "kg/client/pg_url.h"

namespace desktop::graph {
namespace fs = std::filesystem;

int engine_port() {
  const char* text = std::getenv("QUORVANE_GRAPH_PORT");
  int port = 0;
  if (text != nullptr) {
    // The number must fill the whole text, so "15432x", "0" and "65536" all fall back to the
    // default.
    auto [end, error] = std::from_chars(text, text + std::char_traits<char>::length(text), port);
    if (error == std::errc() && *end == '\0' && port > 0 && port < 65536) return port;
  }
  return 15432;
}

std::string default_kg_url() {
  // Encoding keeps a character such as & in the path from ending the parameter early.
  return "postgres://quorvane@127.0.0.1:" + std::to_string(engine_port()) +
         "/quorvane_kg?passfile=" + kg::percent_encode(EngineSettings::from_environment().passfile().string());
}

core::Result<kg::KnowledgeGraph> kg(const std::string& url) {
  static std::mutex lock;
  static std::map<std::string, kg::KnowledgeGraph> clients;  // guarded by lock
  // Held from the lookup to the insertion, so two threads asking for a new URL cannot both create
  // a client.
  std::lock_guard guard(lock);
  if (auto found = clients.find(url); found != clients.end()) return found->second;
  QV_TRY(kg::KnowledgeGraph client, kg::KnowledgeGraph::connect_lazy(url));
  clients.emplace(url, client);
  return client;
}

core::Result<std::optional<kg::Membership>> primary_membership(const kg::KnowledgeGraph& client,
                                                               const std::string& person_id,
                                                               std::chrono::steady_clock::time_point deadline) {
  return client.primary_membership(person_id, deadline);
}

void record_outcome(const kg::OutcomeReq& request) {
  auto client = kg(default_kg_url());
  if (!client) return;
  (void)client->record_outcome(request);
}

void record_usage_snapshot(const kg::UsageSnapshot& snapshot) {
  auto client = kg(default_kg_url());
  if (!client) return;
  client->record_usage_snapshot(snapshot);
}

std::optional<std::string> find_mcp_binary() {
  // If the link cannot be read or no such file lies beside the executable, the search goes on to
  // PATH.
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error && self.has_parent_path()) {
    fs::path beside = self.parent_path() / "quorvane-mcp";
    if (fs::is_regular_file(beside, error)) return beside.string();
  }
  return core::find_program("quorvane-mcp");
}

Json mcp_config(const std::optional<std::string>& url) {
  Json config;
  auto path = find_mcp_binary();
  config["mcp_path"] = path ? Json(*path) : Json(nullptr);
  config["kg_url"] = url ? *url : default_kg_url();
  return config;
}

}  // namespace desktop::graph
