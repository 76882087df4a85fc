// A strict reader for the JSON that MCP clients send. It refuses what a lenient parser lets through
// (duplicate member names, lone surrogates, nesting past 128 levels) and words its faults the way our
// clients already see them: a description, then " at line L column C".
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mcp {

using Json = nlohmann::json;  // objects keep their members sorted by name

// Reads exactly one JSON value spanning all of `text`.
core::Result<Json> read_json(std::string_view text);

// How a decoding fault names what it found: integer `5`, string "x", map, sequence, unit value, ...
std::string describe_found(const Json& value);

}  // namespace mcp
