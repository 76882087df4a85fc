// What the seven tools share: argument decoding, the node record the tools read back, and the shape of
// a prepared call. A tool decodes its arguments first (no statement runs for bad input), then runs its
// statements on the call's transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "kg/client/pg_pool.h"
#include "mcp/json_reader.h"

namespace mcp::tools {

struct ToolOutcome {
  std::string text;
  int node_count = 0;
};

using ToolRun = std::function<core::Result<ToolOutcome>(kg::Connection&)>;
using ToolPrepare = core::Result<ToolRun> (*)(const Json& arguments);

core::Result<ToolRun> prepare_write_decision(const Json& arguments);
core::Result<ToolRun> prepare_record_attempt(const Json& arguments);
core::Result<ToolRun> prepare_claim_file(const Json& arguments);
core::Result<ToolRun> prepare_query(const Json& arguments);
core::Result<ToolRun> prepare_related(const Json& arguments);
core::Result<ToolRun> prepare_remember(const Json& arguments);
core::Result<ToolRun> prepare_link(const Json& arguments);

// Reads the members of one request record; each fault names the member and what was wrong.
class Args {
 public:
  // Fails unless `arguments` is an object; `record` names the request in that message.
  static core::Result<Args> of(const Json& arguments, std::string_view record);

  core::Result<std::string> text(std::string_view name) const;
  core::Result<std::optional<std::string>> optional_text(std::string_view name) const;
  core::Result<std::string> uuid(std::string_view name) const;  // lower-case hyphenated form
  core::Result<std::optional<std::string>> optional_uuid(std::string_view name) const;
  core::Result<std::optional<std::int64_t>> optional_integer(std::string_view name, std::int64_t min, std::int64_t max,
                                                            std::string_view type_name) const;

 private:
  explicit Args(const Json& object) : object_(&object) {}
  const Json* find(std::string_view name) const;  // none when absent or null
  const Json* object_;
};

// The seven node columns every node-returning statement selects.
inline constexpr std::string_view kNodeColumns = "id, kind, label, body, workspace_id, created_by_agent, created_at";

struct Node {
  std::string id;
  std::string kind;  // the display name: one of the ten kinds, any other stored text reads as Decision
  std::string label;
  std::optional<std::string> body;
  std::optional<std::string> workspace_id;
  std::optional<std::string> created_by_agent;
  std::string created_at;
};

std::string_view kind_name(std::string_view stored);
core::Result<std::vector<Node>> read_nodes(const kg::Rows& rows);
core::Result<Node> read_one_node(const kg::Rows& rows);

}  // namespace mcp::tools
