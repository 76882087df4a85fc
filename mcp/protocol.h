// One input line in, at most one response line out: JSON-RPC 2.0 decoding, the three served methods
// and ping, and the exact wire form of responses and errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kg/client/pg_pool.h"
#include "mcp/json_reader.h"

namespace mcp {

inline constexpr std::string_view kProtocolVersion = "2024-11-05";
inline constexpr std::string_view kServerName = "quorvane-graph";
inline constexpr std::string_view kServerVersion = "0.4.1";

struct JsonRpcRequest {
  Json id;  // null for a notification
  std::string method;
  Json params;  // null when absent
};

// Decodes one trimmed line; the error text is what a parse error carries as its data.
core::Result<JsonRpcRequest> decode_request(std::string_view line);

// The compact response line, without its line feed; none for a notification.
std::optional<std::string> handle_message(std::string_view line, kg::Pool& pool);

Json initialize_result();

// Puts the engine hint in front of failures that mean the graph engine is not reachable.
std::string with_graph_down_hint(const std::string& failure);

}  // namespace mcp
