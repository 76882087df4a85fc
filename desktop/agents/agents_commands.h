// The agent-tool commands: session lookups, the stored agent preference and the claude summaries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

void register_agents_commands(CommandRegistry& registry);

// Functions returning CommandReply may answer after they return; those returning CommandResult
// have their answer ready on return.
CommandReply capture_agent_session(CommandContext& context, std::string cmd, std::string cwd, std::int64_t after_ms,
                                   std::vector<std::string> exclude);
CommandResult claude_session_exists(CommandContext& context, std::string cwd, std::string session_id);
CommandResult has_claude_session(CommandContext& context, std::string cwd);
CommandResult get_agent_pref(CommandContext& context);
// Answers null on success, or the error that kept the preference from being set.
CommandResult set_agent_pref(CommandContext& context, std::string agent);
// Null means blank text or no usable label, so callers must accept it as a normal answer.
CommandReply summarize_intent(CommandContext& context, std::string text);
CommandReply summarize_review(CommandContext& context, std::string text);

}  // namespace desktop
