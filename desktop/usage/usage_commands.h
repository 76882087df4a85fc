// The usage commands of the meters and the statistics: account limits of Claude and Codex, Claude Code's
// transcript totals and OpenCode's totals. The two endpoint bases are settings, read from
// QUORVANE_CLAUDE_USAGE_URL and QUORVANE_CODEX_USAGE_URL (the hosted services when unset).
#pragma once

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

void register_usage_commands(CommandRegistry& registry);

// Each waits on the network, the disk or sqlite3, so each answers from the blocking pool; a fresh cached
// reading is answered at once.
CommandReply claude_usage(CommandContext& context, bool force);
CommandReply codex_usage(CommandContext& context, bool force);
CommandReply claude_code_usage(CommandContext& context, bool force);
CommandReply opencode_stats(CommandContext& context);

}  // namespace desktop
