// The process entry of quorvane-desktop: the log file, the compiled-in configuration, the shell with its
// hooks, and the event loop.
#pragma once

namespace desktop {

// Performs start-up and runs the event loop; the process ends with the loop. Start-up failures end the
// process with status 101 and a message on standard error.
[[noreturn]] void run();

}  // namespace desktop
