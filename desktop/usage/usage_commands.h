// The usage commands of the meters and the statistics: account limits of Claude and Codex, Claude Code's
// transcript totals and OpenCode's totals. The two endpoint bases are settings, read from
// QUORVANE_CLAUDE_USAGE_URL and QUORVANE_CODEX_USAGE_URL (the hosted services when unset).
#pragma once

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

void register_usage_commands(CommandRegistry& registry);

CommandResult claude_usage(CommandContext& context, bool force);
CommandResult codex_usage(CommandContext& context, bool force);
CommandResult claude_code_usage(CommandContext& context, bool force);
CommandResult opencode_stats(CommandContext& context);

}  // namespace desktop
