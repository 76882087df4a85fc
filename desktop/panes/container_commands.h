// Commands of secure (container) mode.
#pragma once

#include "desktop/dispatch/dispatcher.h"
#include "pty/container_docker.h"

namespace desktop {

void register_container_commands(CommandRegistry& registry);

// Starts, on the blocking pool, the removal of containers that secure panes of a crashed desktop process
// left behind. Called once at start-up; never fails (a missing docker removes nothing).
void sweep_orphaned_containers(Runtime& runtime);

// The readiness as the page receives it: {available, daemon_running, image_ready}.
Json container_status_json(const pty::container::Status& status);

// "container_status": probes docker on the blocking pool, since docker may take long to answer.
CommandReply container_status(CommandContext& context);

}  // namespace desktop
