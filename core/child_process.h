// Running an outside program as a child process: the one way every module starts git, docker, gh,
// claude, the PostgreSQL tools and the rest. An argument vector (never a shell line), standard output
// and standard error drained together so neither pipe can fill and stall the child, optional text on
// standard input, an optional deadline after which the child's whole process group is killed, and a cap
// on what is kept of each stream (the rest is read and dropped, so a chatty child never blocks).
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace core {

struct ChildOptions {
  std::vector<std::pair<std::string, std::string>> env{};  // set on top of this process's environment
  std::vector<std::string> unset_env{};                  // removed from it
  std::optional<std::string> working_dir{};              // none: this process's folder
  std::optional<std::string> stdin_text{};               // written, then closed; none: the null device
  std::optional<std::chrono::milliseconds> deadline{};   // none: wait as long as it takes
  std::size_t output_cap = std::numeric_limits<std::size_t>::max();  // bytes kept per stream
};

struct ChildOutcome {
  bool exited = false;   // ended normally (not by a signal)
  int exit_status = -1;  // its status when it exited
  bool timed_out = false;
  bool out_truncated = false;  // more than output_cap arrived on standard output
  bool err_truncated = false;
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};

  bool succeeded() const { return exited && exit_status == 0 && !timed_out; }
};

// Starts `argv[0]` (looked up on PATH, never in the current folder, unless it holds a "/") and waits for
// it. Fails only when the program cannot be started, with "failed to run <program>: " and the system's
// text; a child that fails or times out is an outcome, not an error. When the deadline passes, the
// child's whole process group is killed, so nothing it started outlives a stuck call. Standard output and
// standard error are read until both close: a grandchild that keeps them open holds the call until then.
Result<ChildOutcome> run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Starts `argv[0]` (looked up as for `run_child`) in a session of its own so that it outlives this
// process, and never waits for it: opening an app for the user. Only `env`, `unset_env` and
// `working_dir` of the options apply; it shares this process's standard streams and no other
// descriptor. Fails with the system's text alone (say "No such file or
// directory") when the program cannot be started or the folder cannot be entered, and with
// "failed to run <program>: ..." when this process cannot start it at all.
Result<void> start_detached(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace core
