// Every command the page can invoke, registered in one place. Each feature module exposes one
// `register_<feature>_commands` function; this file only calls them.
#pragma once

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

void register_all_commands(CommandRegistry& registry);

}  // namespace desktop
