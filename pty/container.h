// The secure start path of a pane: the pane's terminal runs a short /bin/sh script that checks the Docker
// daemon, builds the sandbox image when it is missing (visibly, in the pane), and then replaces itself with
// "docker run -it", so the agent runs in a throw-away container whose terminal is the pane's terminal.
#pragma once

#include <string_view>

#include "core/result.h"
#include "pty/spawn.h"

namespace pty::container {

// Starts a secure pane. `launch.env` is the pane environment; it reaches the container through "-e"
// arguments, not the child's own environment. The handle records the container for removal at kill.
// Fails before anything runs when there is no docker command line, HOME is unset, the build context
// cannot be written, or the working directory is a folder that holds the home folder.
core::Result<SpawnedPty> spawn_container(const PaneLaunch& launch, std::string_view pane_id,
                                         std::string_view workspace_id);

}  // namespace pty::container
