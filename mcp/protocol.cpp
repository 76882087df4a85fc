#include "mcp/protocol.h"

#include "mcp/catalogue.h"
#include "mcp/log.h"
#include "mcp/tools/tools.h"

namespace mcp {
namespace {

constexpr std::string_view kGraphDownHint =
    "The Quorvane Graph engine is not running. Start it from Quorvane \u2192 Settings \u2192 Quorvane Graph (or "
    "`docker compose -f ~/.quorvane/graph/docker-compose.yml up -d`). Underlying error: ";

std::string position_suffix(std::string_view line) { return " at line 1 column " + std::to_string(line.size()); }

std::string response_line(const Json& id, std::string_view body) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id.dump() + "," + std::string(body) + "}";
}

std::string result_line(const Json& id, const Json& result) { return response_line(id, "\"result\":" + result.dump()); }

std::string error_line(const Json& id, int code, std::string_view message, const std::string& data) {
  return response_line(id, "\"error\":{\"code\":" + std::to_string(code) + ",\"message\":" + Json(message).dump() +
                               ",\"data\":" + Json(data).dump() + "}");
}

}  // namespace

core::Result<JsonRpcRequest> decode_request(std::string_view line) {
  QV_TRY(Json value, read_json(line));
  std::string suffix = position_suffix(line);
  if (value.is_array()) {
    // Batches are not served: an array reads as a request whose first member must be the version text.
    std::string found = value.empty() ? "sequence" : describe_found(value.front());
    if (value.empty() || !value.front().is_string()) {
      return core::fail("invalid type: " + (value.empty() ? std::string("sequence") : found) + ", expected a string" + suffix);
    }
    return core::fail("invalid type: sequence, expected struct JsonRpcRequest" + suffix);
  }
  if (!value.is_object()) return core::fail("invalid type: " + describe_found(value) + ", expected struct JsonRpcRequest" + suffix);
  for (std::string_view field : {"jsonrpc", "method"}) {
    auto member = value.find(field);
    if (member != value.end() && !member->is_string()) {
      return core::fail("invalid type: " + describe_found(*member) + ", expected a string" + suffix);
    }
  }
  if (!value.contains("jsonrpc")) return core::fail("missing field `jsonrpc`" + suffix);
  if (!value.contains("method")) return core::fail("missing field `method`" + suffix);
  JsonRpcRequest request;
  request.method = value["method"].get<std::string>();
  if (auto id = value.find("id"); id != value.end()) request.id = *id;
  if (auto params = value.find("params"); params != value.end()) request.params = *params;
  return request;
}

Json initialize_result() {
  return Json{{"capabilities", {{"tools", Json::object()}}},
              {"protocolVersion", kProtocolVersion},
              {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}}};
}

std::string with_graph_down_hint(const std::string& failure) {
  if (failure.find("Connection refused") != std::string::npos || failure.find("pool timed out") != std::string::npos) {
    return std::string(kGraphDownHint) + failure;
  }
  return failure;
}

std::optional<std::string> handle_message(std::string_view line, kg::Pool& pool) {
  auto request = decode_request(line);
  if (!request) {
    log(LogLevel::warn, "invalid JSON-RPC: " + request.error().message);
    return error_line(nullptr, -32700, "Parse error", request.error().message);
  }
  if (request->id.is_null()) {
    if (request->method == "notifications/initialized") {
      log(LogLevel::info, "client initialized");
    } else {
      log(LogLevel::debug, "notification: " + request->method);
    }
    return std::nullopt;
  }
  const Json& id = request->id;
  if (request->method == "initialize") return result_line(id, initialize_result());
  if (request->method == "tools/list") return result_line(id, tools_catalogue());
  if (request->method == "ping") return result_line(id, Json::object());
  if (request->method == "tools/call") {
    auto result = tools::tools_call(request->params, pool);
    if (!result) return error_line(id, -32000, "Tool error", with_graph_down_hint(result.error().message));
    return result_line(id, *result);
  }
  return error_line(id, -32601, "Method not found", "unknown method: " + request->method);
}

}  // namespace mcp
