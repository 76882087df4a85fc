#include "desktop/command_index.h"

#include "desktop/container_commands.h"

namespace desktop {

void register_all_commands(CommandRegistry& registry) {
  (void)registry;
  register_container_commands(registry);
}

}  // namespace desktop
