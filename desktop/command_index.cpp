#include "desktop/command_index.h"

#include "desktop/auth_callback.h"

namespace desktop {

void register_all_commands(CommandRegistry& registry) {
  register_auth_callback_commands(registry);
}

}  // namespace desktop
