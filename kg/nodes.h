// Node rows as every node-returning statement reads them, and their JSON form.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "kg/client/pg_pool.h"

namespace kg {

enum class NodeKind { Decision, Attempt, Note, Interface, File, Person, Repo };

// Exact, case-sensitive; any other stored kind reads as Note.
NodeKind node_kind_from(std::string_view stored);
std::string_view node_kind_name(NodeKind kind);

inline constexpr std::string_view kNodeCols =
    "id, kind, label, body, workspace_id, created_by_agent, created_at, updated_at, archived_at, outcome, shipped_in";

// The column list with every column qualified by `alias` ("n" gives "n.id, n.kind, ...").
std::string node_cols_prefixed(std::string_view alias);

struct RawNode {
  std::string id{};
  std::string kind{};
  std::string label{};
  std::optional<std::string> body{};
  std::optional<std::string> workspace_id{};
  std::optional<std::string> created_by_agent{};
  std::string created_at{};  // as the database wrote it, in UTC
  std::string updated_at{};
  std::optional<std::string> archived_at{};
  std::optional<std::string> outcome{};
  std::optional<std::string> shipped_in{};
};

struct KgNode {
  std::string id;
  NodeKind kind;
  std::string label;
  std::optional<std::string> body;
  std::optional<std::string> workspace_id;
  std::optional<std::string> created_by_agent;
  std::string created_at;  // RFC 3339, UTC, "Z"
  std::string updated_at;
  std::optional<std::string> archived_at;
  std::optional<std::string> outcome;
  std::optional<std::string> shipped_in;
};

// Every row of the statement; a missing column fails the whole read.
core::Result<std::vector<RawNode>> read_raw_nodes(const Rows& rows);
KgNode into_kg_node(RawNode row);
nlohmann::ordered_json to_json(const KgNode& node);

// PostgreSQL's UTC time text ("2025-03-01 10:20:30.1234+00") as RFC 3339 with "Z" and 0, 3, 6 or 9
// fractional digits, the fewest that hold the value.
std::string rfc3339_utc(std::string_view database_time);

// Reciprocal rank fusion (k = 60) of two ranked lists; ties keep the order ids were first met, the
// first list's rows win for ids in both.
std::vector<RawNode> fuse_by_rrf(std::vector<RawNode> first, std::vector<RawNode> second, std::size_t limit);

// Trims white space, drops every trailing "/", then one leading "./" when more than one character is left.
std::string normalize_path(std::string_view path);

// A lower-case hyphenated UUID, or the parser's message.
core::Result<std::string> parse_uuid(std::string_view text);

}  // namespace kg
