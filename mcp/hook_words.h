// The agent tools' hooks run the server with one word instead of speaking MCP: `brief` prints the
// memory instructions and the workspace brief, `ground` prints what the graph already knows about the
// prompt, `endturn` marks the end of a turn. A hook must never disturb the agent: input is capped,
// everything is done within a few seconds, the exit status is always 0, and a failure prints nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kg/knowledge_graph.h"

namespace mcp {

bool is_hook_word(std::string_view word);

// What the word prints for this hook input (none prints nothing). Writes its kg_event row.
std::optional<std::string> run_hook_word(std::string_view word, std::string_view input, const kg::KnowledgeGraph& graph);

// The whole hook: reads standard input, answers, exits 0.
[[noreturn]] void hook_main(std::string_view word, const std::string& url);

}  // namespace mcp
