// A pane's output task: the only consumer of the pane's terminal output. It turns the queued chunks into
// the pane's scrollback ring, live messages to every subscribed output channel, and status changes (the
// agent kind's detector over lines and batches, plus the quiet rule: a working agent that stays silent
// for a while is awaiting input). When the child has exited it announces the final status and the exit,
// and removes the pane from the registry.
//
// The task runs on the runtime's workers and never blocks: it is woken when output arrives, when the
// child exits and at the deadlines it sets itself, and it processes a few batches per turn so that one
// flooding pane cannot starve the others.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/agent_status.h"
#include "desktop/panes/pane_registry.h"
#include "desktop/panes/pane_timers.h"
#include "desktop/dispatch/runtime.h"
#include "platform/ipc/ipc.h"
#include "pty/output_queue.h"
#include "pty/pty_handle.h"

namespace desktop {

inline constexpr std::size_t kBatchLimit = 65536;  // a batch takes queued chunks while shorter than this

struct OutputTimings {
  // A pane still working this long after its detector's last working report is awaiting input.
  std::chrono::milliseconds quiet{3000};
  // How long a closed output waits for the child's exit report before assuming exit code 1.
  std::chrono::milliseconds exit_wait{2000};
  // How long after the exit report the child's last output may still arrive: the reader may not have
  // read the terminal's final bytes yet when the waiter reports the exit.
  std::chrono::milliseconds final_output{250};
};

// Everything the task works on.
struct OutputLoopParts {
  std::shared_ptr<platform::AppHandle> app;
  std::shared_ptr<PaneRegistry> registry;
  std::string pane_id;
  std::string kind;
  pty::PtyHandle pty;
  std::shared_ptr<StatusCell> status;
  std::shared_ptr<OutputCell> output;
};

// Starts the pane's output task and returns at once; the task ends by itself after the child's exit.
// `runtime` must outlive the task.
void spawn_output_loop(Runtime& runtime, OutputLoopParts parts, pty::OutputReceiver receiver,
                       OutputTimings timings = {});

// The status change rule: a `working` report moves the working stamp (whether or not the status
// changes); a different status is stored and announced while the status lock is held, so a pane's
// status events leave in the order of its changes. A failed emit is ignored.
void apply_status(platform::AppHandle& app, const std::string& pane_id, StatusCell& status,
                  std::optional<PaneClock::time_point>& working_stamp, core::AgentStatus new_status);

}  // namespace desktop
