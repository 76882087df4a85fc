// The server's log on standard error: "<RFC 3339 UTC time> <LEVEL> quorvane_mcp: <message>".
// Standard output carries responses only, so nothing here ever writes there.
#pragma once

#include <string_view>

namespace mcp {

enum class LogLevel { debug, info, warn, error };

void log(LogLevel level, std::string_view message);

}  // namespace mcp
