// The page's GitHub commands: sign-in state and device flow, pull requests, workspace checks and the
// review checkouts. Every one that waits on GitHub, git or `gh` answers from the blocking pool.
#pragma once

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

void register_github_commands(CommandRegistry& registry);

}  // namespace desktop
