// KnowledgeGraph: the desktop program's client of one graph database. A cheap handle over a shared,
// lazily connecting pool; every operation binds its values as parameters and answers records in the JSON
// form the interface receives.
//
// Thread-safe: copies share one pool and may be used from any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "kg/client/pg_pool.h"
#include "kg/nodes.h"

namespace kg {

using Json = nlohmann::ordered_json;

// Turns a search query into its embedding, or none when the embedder cannot (not ready, failed).
using QueryEmbedder = std::function<std::optional<std::vector<float>>(const std::string&)>;

struct OutcomeReq {
  std::optional<std::string> workspace;
  std::string kind;
  std::string ref_id;
  std::optional<std::string> title;
  std::vector<std::string> changed_files;
};

struct UsageSnapshot {
  std::string source;
  std::int64_t used_minor = 0;
  std::optional<std::int64_t> limit_minor;
  std::string currency;
  std::int32_t exponent = 2;
};

struct Membership {
  std::string org_id;
  std::optional<std::string> team_id;
};

struct MirrorRequest {
  std::string person_id;
  std::string org_id;  // a parsed UUID
  std::string org_name;
  std::optional<std::pair<std::string, std::string>> team;  // id (parsed UUID) and name
  std::string role;
};

class KnowledgeGraph {
 public:
  // Fails only when the URL is not a postgres(ql):// URL; opens no connection.
  static core::Result<KnowledgeGraph> connect_lazy(const std::string& url, PoolSettings settings = {});

  core::Result<> ensure_event_schema() const;

  // Live nodes of the workspace and "global" (every node when none), newest change first; with a query,
  // full-text matches fused with the embedder's nearest nodes. Limit kept within 1 to 500.
  core::Result<std::vector<KgNode>> list_nodes(const std::optional<std::string>& workspace,
                                               const std::optional<std::string>& kind,
                                               const std::optional<std::string>& query, std::int64_t limit,
                                               const QueryEmbedder& embedder = {}) const;
  core::Result<Json> workspace_stats(const std::optional<std::string>& workspace) const;
  core::Result<Json> subgraph(const std::optional<std::string>& workspace, std::optional<std::int64_t> limit) const;
  // `node_id` must already be a parsed UUID.
  core::Result<Json> neighbors(const std::string& node_id) const;
  // Never fails: a statement that fails counts as an empty list.
  std::string workspace_brief(const std::string& workspace) const;
  core::Result<Json> insights_summary(std::int64_t days) const;
  void record_usage_snapshot(const UsageSnapshot& snapshot) const;
  core::Result<> mirror_membership(const MirrorRequest& request) const;
  core::Result<std::optional<Membership>> primary_membership(
      const std::string& person_id, std::optional<Clock::time_point> deadline = std::nullopt) const;
  // True when the outcome was newly recorded; stamps the current decisions about the changed files then.
  core::Result<bool> record_outcome(const OutcomeReq& request) const;

  Pool& pool() const { return *pool_; }

 private:
  explicit KnowledgeGraph(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<Pool> pool_;
};

}  // namespace kg
