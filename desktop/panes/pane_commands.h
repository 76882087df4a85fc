// The commands that act on live panes: subscribe and unsubscribe output channels, list, type, resize,
// close, and acknowledge a pane that waits for the user. The only error text of their own is
// "pane not found"; every other failure passes on the failing operation's text.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

// Registers these and spawn_pane.
void register_pane_commands(CommandRegistry& registry);

CommandResult subscribe_pane_output(CommandContext& context, std::string pane_id, Channel channel, bool replay);
CommandResult unsubscribe_pane_output(CommandContext& context, std::string pane_id, std::uint32_t channel_id);
CommandResult list_panes(CommandContext& context);
CommandReply send_input(CommandContext& context, std::string pane_id, Bytes data);
CommandResult resize_pty(CommandContext& context, std::string pane_id, std::uint16_t rows, std::uint16_t cols);
CommandResult close_pane(CommandContext& context, std::string pane_id);
CommandResult ack_pane_attention(CommandContext& context, std::string pane_id);

// Removes and ends every live pane of the workspace (its child and everything the child started), under
// the registry's write lock. Used by workspace deletion before its store statements.
void kill_workspace_panes(PaneRegistry& registry, const std::string& workspace_id);

}  // namespace desktop
