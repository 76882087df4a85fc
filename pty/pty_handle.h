// One running pane child on its own pseudo-terminal, and the one way to start it.
//
// `spawn_pty_child` opens a terminal pair, starts the command as the leader of a new session with the
// terminal as its controlling terminal, and starts two threads: the reader, which copies the terminal's
// output into the pane's bounded output queue, and the waiter, which reports the child's exit once.
// Every start path (plain, sandboxed, container) ends here, so every pane has the same kind of handle.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "pty/output_queue.h"

namespace pty {

// What a secure pane records so that killing it also removes its container.
struct ContainerCleanup {
  std::string docker;          // path of the docker command
  std::string container_name;
};

// A command to start on a terminal: program, arguments, working directory and environment. The
// environment starts as a copy of this process's own; `set_env` replaces any earlier value of a name.
struct PtyCommand {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::map<std::string, std::string> env;

  explicit PtyCommand(std::string program);
  void set_env(const std::string& name, const std::string& value) { env.insert_or_assign(name, value); }
};

struct PtyInner;

// Cloneable handle to one pane child. All clones act on the same child; the terminal is released with
// the last clone. Thread-safe: each operation takes only its own lock, for the duration of one call.
class PtyHandle {
 public:
  explicit PtyHandle(std::shared_ptr<PtyInner> inner) : inner_(std::move(inner)) {}

  // Writes every byte, repeating partial writes; the bytes of one call are never interleaved with
  // another call's. An empty span writes nothing. On an I/O error the bytes written before it stay.
  core::Result<> send_input(std::span<const std::uint8_t> bytes) const;
  // Sets the terminal size as given (no minimums). Error: "pty resize failed: " + cause.
  core::Result<> resize(std::uint16_t rows, std::uint16_t cols) const;
  // Ends the child and everything it started (see process_tree.h) and, for a secure pane, starts the
  // container's removal. Waits for nothing and never fails; the exit arrives through `poll_exit`.
  void kill() const;
  // The child's exit, 0 for a clean exit and 1 for anything else, reported exactly once; none before
  // the exit and after the report. Never waits.
  std::optional<std::int32_t> poll_exit() const;
  // The child's process id as reported at the start.
  std::optional<std::uint32_t> pid() const;

 private:
  std::shared_ptr<PtyInner> inner_;
};

struct SpawnedPty {
  PtyHandle handle;
  OutputReceiver output;
};

// Opens a rows x cols terminal, starts `command` on it and starts its reader and waiter threads. When
// `first_input` is given it is typed into the terminal before returning. Fails, with nothing left
// running, when the terminal cannot be opened, the program cannot be started, or the first input
// cannot be written.
core::Result<SpawnedPty> spawn_pty_child(const PtyCommand& command, std::uint16_t rows, std::uint16_t cols,
                                         std::optional<std::string> first_input,
                                         std::optional<ContainerCleanup> cleanup);

}  // namespace pty
