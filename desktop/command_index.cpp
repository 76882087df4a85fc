#include "desktop/command_index.h"

#include "desktop/auth_callback.h"
#include "desktop/terminal_apps.h"

namespace desktop {

void register_all_commands(CommandRegistry& registry) {
  register_auth_callback_commands(registry);
  register_terminal_app_commands(registry);
}

}  // namespace desktop
