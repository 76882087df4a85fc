// Deadlines for the pane output tasks (the quiet rule, the wait for an exit report, the grace for a
// child's last output). One thread sleeps until the earliest deadline and runs its callback there, so
// idle panes cost nothing: no pane ticks while it has nothing to wait for. Thread-safe.
#pragma once

#include <chrono>
#include <functional>

namespace desktop {

using PaneClock = std::chrono::steady_clock;

// Runs `callback` on the timer thread at (or soon after) `deadline`. Callbacks must be short: they only
// wake the task that asked.
void run_at(PaneClock::time_point deadline, std::function<void()> callback);

}  // namespace desktop
