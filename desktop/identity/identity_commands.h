// The local identity and local friends commands. The interface does not call them; they answer the
// store's records or its error text.
#pragma once

#include <string>

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

void register_identity_commands(CommandRegistry& registry);

CommandResult get_identity(CommandContext& context);
CommandResult set_handle(CommandContext& context, std::string handle);
CommandResult list_friends(CommandContext& context);
CommandResult add_friend(CommandContext& context, std::string handle);
CommandResult remove_friend(CommandContext& context, std::string friend_id);

}  // namespace desktop
