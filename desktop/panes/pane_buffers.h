// Saved pane output: the kept output of live panes copied into the store, so that after a restart the
// interface can replay a pane's earlier output into the pane that replaces it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

void register_pane_buffer_commands(CommandRegistry& registry);

// Whole Unix seconds; injected so that tests can place the purge boundary exactly.
using UnixClock = std::function<std::int64_t()>;

// Writes the output ring of every pane whose output moved since it was last taken, then purges rows not
// written for 14 days. The first failed statement is answered as its text; the panes it left unwritten
// stay marked unsaved, so the next call writes them again. Answers null.
CommandResult persist_pane_buffers(CommandContext& context);
core::Result<> persist_pane_buffers_at(AppState& state, const UnixClock& now);

// The saved output of a pane id (live or from an earlier run) as byte values; empty without a row.
CommandResult get_persisted_pane_buffer(CommandContext& context, std::string pane_id);

}  // namespace desktop
