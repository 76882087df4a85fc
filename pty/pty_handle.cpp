#include "pty/pty_handle.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/child_process.h"
#include "core/posix.h"
#include "core/program_path.h"
#include "pty/container_docker.h"
#include "pty/process_tree.h"

namespace pty {
namespace {

constexpr std::size_t kReadSize = kReadChunkLimit;

using core::Fd;

using core::os_error;

// The one-shot exit report from the waiter thread to `poll_exit`.
struct ExitChannel {
  std::mutex mutex;
  std::optional<std::int32_t> value;  // guarded by mutex
  bool sender_gone = false;           // guarded by mutex
  bool received = false;              // guarded by mutex
};

// Runs `body` on a detached thread; a process that cannot start threads cannot run panes at all.
template <class Body>
void start_thread(Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

// The command's own PATH decides, not this process's: the pane may have been given a longer one.
std::optional<std::string> find_program(const std::string& program, const std::map<std::string, std::string>& env) {
  auto path = env.find("PATH");
  return core::find_program(program, {}, path == env.end() ? std::string_view() : std::string_view(path->second));
}

// Argument and environment vectors built before the fork: the child may only make async-signal-safe calls.
struct ExecImage {
  std::string program;
  std::vector<std::string> storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string cwd;
  std::string home;
};

ExecImage build_exec_image(const PtyCommand& command, std::string resolved) {
  ExecImage image;
  image.program = std::move(resolved);
  image.storage.reserve(1 + command.args.size() + command.env.size());
  image.storage.push_back(command.program);
  for (const auto& arg : command.args) image.storage.push_back(arg);
  const std::size_t argc = image.storage.size();
  for (const auto& [name, value] : command.env) image.storage.push_back(name + "=" + value);
  for (std::size_t i = 0; i < argc; ++i) image.argv.push_back(image.storage[i].data());
  image.argv.push_back(nullptr);
  for (std::size_t i = argc; i < image.storage.size(); ++i) image.envp.push_back(image.storage[i].data());
  image.envp.push_back(nullptr);
  if (command.cwd) image.cwd = command.cwd->string();
  if (auto home = command.env.find("HOME"); home != command.env.end()) image.home = home->second;
  return image;
}

[[noreturn]] void exec_child(const ExecImage& image, int slave, int error_pipe) {
  ::setsid();
  ::ioctl(slave, TIOCSCTTY, 0);
  ::dup2(slave, 0);
  ::dup2(slave, 1);
  ::dup2(slave, 2);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (image.cwd.empty() || ::chdir(image.cwd.c_str()) != 0) {
    if (!image.home.empty()) (void)!::chdir(image.home.c_str());
  }
  // Nothing of this process but the terminal may reach the agent (other panes' terminals above all).
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(image.program.c_str(), image.argv.data(), image.envp.data());
  int error = errno;
  (void)!::write(error_pipe, &error, sizeof error);
  ::_exit(127);
}

struct Terminal {
  Fd master;
  Fd slave;
};

core::Result<Terminal> open_terminal(std::uint16_t rows, std::uint16_t cols) {
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0) return core::fail(os_error("failed to open a pseudo-terminal"));
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    return core::fail(os_error("failed to open a pseudo-terminal"));
  }
  char name[128];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) {
    return core::fail(os_error("failed to open a pseudo-terminal"));
  }
  Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave.get() < 0) return core::fail(os_error("failed to open a pseudo-terminal"));
  winsize size{rows, cols, 0, 0};
  if (::ioctl(master.get(), TIOCSWINSZ, &size) != 0) {
    return core::fail(os_error("failed to size the pseudo-terminal"));
  }
  return Terminal{std::move(master), std::move(slave)};
}

// Forks and execs; the child's exec failure comes back through a close-on-exec pipe, so a program that
// cannot start is an error of the start path and not a pane that dies at once.
core::Result<pid_t> start_child(const ExecImage& image, int slave) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return core::fail(os_error("failed to start " + image.program));
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);
  pid_t pid = ::fork();
  if (pid < 0) return core::fail(os_error("failed to start " + image.program));
  if (pid == 0) exec_child(image, slave, write_end.get());
  write_end.reset();
  int error = 0;
  ssize_t got;
  do {
    got = ::read(read_end.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == sizeof error) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return core::fail(os_error("failed to start " + image.program, error));
  }
  return pid;
}

void run_reader(int fd, std::shared_ptr<OutputQueue> queue) {
  std::uint8_t buffer[kReadSize];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of input, or EIO once every holder of the child side has closed it
    auto sent = queue->send(Chunk(buffer, buffer + got));
    if (!sent.delivered) break;
    // Only an idle consumer needs waking: one that is behind will find this chunk on its own.
    if (sent.was_empty) queue->wake();
  }
  ::close(fd);
  queue->close_sender();
}

}  // namespace

struct PtyInner {
  std::mutex writer;       // serialises whole send_input calls
  std::mutex master_lock;  // serialises resizes
  int master_fd = -1;
  std::shared_ptr<ExitChannel> exit;
  std::optional<std::uint32_t> pid;
  std::optional<ContainerCleanup> cleanup;
  std::shared_ptr<std::atomic<bool>> reaped;

  ~PtyInner() {
    if (master_fd >= 0) ::close(master_fd);
  }
};

namespace {

void run_waiter(pid_t pid, std::shared_ptr<ExitChannel> exit, std::shared_ptr<std::atomic<bool>> reaped,
                std::shared_ptr<OutputQueue> queue) {
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  const bool clean = waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  reaped->store(true);
  {
    std::lock_guard lock(exit->mutex);
    exit->value = clean ? 0 : 1;
    exit->sender_gone = true;
  }
  queue->wake();
}

void start_container_removal(const ContainerCleanup& cleanup) {
  // Nobody waits for the removal; the thread only keeps it from blocking the caller.
  start_thread([argv = std::vector<std::string>{cleanup.docker, "rm", "-f", cleanup.container_name}] {
    (void)core::run_child(argv, {.deadline = container::kCleanupTimeout, .output_cap = 0});
  });
}

}  // namespace

PtyCommand::PtyCommand(std::string program_name) : program(std::move(program_name)), env(core::environment_copy()) {}

core::Result<> PtyHandle::send_input(std::span<const std::uint8_t> bytes) const {
  std::lock_guard lock(inner_->writer);
  return core::write_all(inner_->master_fd, bytes, "pty write failed");
}

core::Result<> PtyHandle::resize(std::uint16_t rows, std::uint16_t cols) const {
  std::lock_guard lock(inner_->master_lock);
  winsize size{rows, cols, 0, 0};
  if (::ioctl(inner_->master_fd, TIOCSWINSZ, &size) != 0) return core::fail(os_error("pty resize failed"));
  return {};
}

void PtyHandle::kill() const {
  if (inner_->pid && *inner_->pid != 0) {
    kill_pane_family(static_cast<pid_t>(*inner_->pid), inner_->reaped->load());
  }
  if (inner_->cleanup) start_container_removal(*inner_->cleanup);
}

std::optional<std::int32_t> PtyHandle::poll_exit() const {
  ExitChannel& exit = *inner_->exit;
  std::lock_guard lock(exit.mutex);
  if (exit.received) return std::nullopt;
  if (exit.value) {
    exit.received = true;
    return exit.value;
  }
  if (exit.sender_gone) {
    exit.received = true;
    return 1;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> PtyHandle::pid() const { return inner_->pid; }

core::Result<SpawnedPty> spawn_pty_child(const PtyCommand& command, std::uint16_t rows, std::uint16_t cols,
                                         std::optional<std::string> first_input,
                                         std::optional<ContainerCleanup> cleanup) {
  QV_TRY(Terminal terminal, open_terminal(rows, cols));
  auto resolved = find_program(command.program, command.env);
  if (!resolved) return core::fail(os_error("failed to start " + command.program, ENOENT));
  ExecImage image = build_exec_image(command, std::move(*resolved));
  QV_TRY(pid_t pid, start_child(image, terminal.slave.get()));
  // Only the child holds its side now, so reads end once the child and its family have closed it.
  terminal.slave.reset();

  Fd reader(::fcntl(terminal.master.get(), F_DUPFD_CLOEXEC, 0));
  if (reader.get() < 0) {
    kill_pane_family(pid, false);
    return core::fail(os_error("failed to read the pseudo-terminal"));
  }

  auto queue = std::make_shared<OutputQueue>(kOutputQueueCapacity);
  auto exit = std::make_shared<ExitChannel>();
  auto reaped = std::make_shared<std::atomic<bool>>(false);
  start_thread([fd = reader.release(), queue] { run_reader(fd, queue); });
  start_thread([pid, exit, reaped, queue] { run_waiter(pid, exit, reaped, queue); });

  auto inner = std::make_shared<PtyInner>();
  inner->master_fd = terminal.master.release();
  inner->exit = exit;
  inner->pid = static_cast<std::uint32_t>(pid);
  inner->cleanup = std::move(cleanup);
  inner->reaped = reaped;
  SpawnedPty spawned{PtyHandle(inner), OutputReceiver(queue)};

  if (first_input) {
    auto typed = spawned.handle.send_input(
        std::span(reinterpret_cast<const std::uint8_t*>(first_input->data()), first_input->size()));
    if (!typed) {
      spawned.handle.kill();
      return std::unexpected(std::move(typed).error());
    }
  }
  return spawned;
}

}  // namespace pty
