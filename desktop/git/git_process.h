// Running an outside program as a child process: an argument vector (never a shell line), standard
// output and standard error drained together so neither pipe can fill and stall the child, an optional
// deadline after which the child's whole process group is killed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace desktop {

struct ChildOptions {
  std::vector<std::pair<std::string, std::string>> env;  // set on top of this process's environment
  std::optional<std::chrono::milliseconds> deadline;     // none: wait as long as it takes
};

struct ChildOutcome {
  bool exited = false;   // ended normally (not by a signal)
  int exit_status = -1;  // its status when it exited
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Starts `argv[0]` (looked up on PATH) with standard input on the null device and waits for it. Fails
// only when the program cannot be started, with "failed to run <program>: " and the system's text.
core::Result<ChildOutcome> run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace desktop
