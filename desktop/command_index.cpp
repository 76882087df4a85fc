#include "desktop/command_index.h"

namespace desktop {

void register_all_commands(CommandRegistry& registry) {
  (void)registry;
}

}  // namespace desktop
