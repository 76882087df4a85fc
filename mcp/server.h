// The MCP request loop over standard input and output: one trimmed line in, at most one response line
// out, flushed before the next line is read.
#pragma once

#include <string>

namespace mcp {

// The graph URL in force: QUORVANE_KG_URL exactly as set (even empty), else the local engine's default.
std::string graph_url_from_environment();

// Serves until end of input; the process's exit status.
int serve(const std::string& url);

}  // namespace mcp
