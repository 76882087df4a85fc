#include "core/child_process.h"

#include "core/posix.h"
#include "core/program_path.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <map>

namespace core {
namespace {

std::vector<std::string> merged_environment(const ChildOptions& options) {
  std::map<std::string, std::string> env = environment_copy();
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& [name, value] : options.env) env.insert_or_assign(name, value);
  std::vector<std::string> pairs;
  for (const auto& [name, value] : env) pairs.push_back(name + "=" + value);
  return pairs;
}

// The argument and environment vectors of an exec, built before a fork: after it the child of a
// threaded process may only make async-signal-safe calls.
struct ExecVectors {
  std::vector<std::string> env_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;

  ExecVectors(const std::vector<std::string>& args, const ChildOptions& options)
      : env_storage(merged_environment(options)) {
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (auto& pair : env_storage) envp.push_back(pair.data());
    envp.push_back(nullptr);
  }
};

// The three pipes between us and the child; every end is closed when this goes away.
struct Pipes {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int in[2] = {-1, -1};

  ~Pipes() {
    for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  static void close_end(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

Result<void> open_pipes(Pipes& pipes, bool with_stdin, const std::string& program) {
  if (::pipe2(pipes.out, O_CLOEXEC) != 0 || ::pipe2(pipes.err, O_CLOEXEC) != 0 ||
      (with_stdin && ::pipe2(pipes.in, O_CLOEXEC) != 0)) {
    return fail(os_error("failed to run " + program));
  }
  if (with_stdin) ::fcntl(pipes.in[1], F_SETFL, ::fcntl(pipes.in[1], F_GETFL) | O_NONBLOCK);
  return {};
}

Result<pid_t> spawn(const std::vector<std::string>& argv, const ChildOptions& options, Pipes& pipes) {
  const std::string& program = argv.front();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_text) {
    posix_spawn_file_actions_adddup2(&actions, pipes.in[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, pipes.out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes.err[1], STDERR_FILENO);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so a deadline ends everything it started too.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  const ExecVectors vectors(argv, options);
  pid_t pid = 0;
  auto resolved = find_program(program);
  int spawned = resolved ? ::posix_spawn(&pid, resolved->c_str(), &actions, &attributes, vectors.argv.data(),
                                         vectors.envp.data())
                         : ENOENT;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return fail(os_error("failed to run " + program, spawned));
  return pid;
}

// A child that closes its input early must not end this process with SIGPIPE: the signal is blocked for
// this thread around the write, and one it raised is taken back before it is unblocked.
ssize_t write_without_sigpipe(int fd, std::string_view data) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ssize_t wrote = ::write(fd, data.data(), data.size());
  if (wrote < 0 && errno == EPIPE) {
    const timespec no_wait{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
    errno = EPIPE;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return wrote;
}

// Moves output from the child into the outcome until both streams close or the deadline passes, feeding
// standard input as the child takes it.
void pump(const ChildOptions& options, Pipes& pipes, pid_t pid, ChildOutcome& outcome,
          std::chrono::steady_clock::time_point started) {
  std::string_view input = options.stdin_text ? std::string_view(*options.stdin_text) : std::string_view();
  if (options.stdin_text && input.empty()) Pipes::close_end(pipes.in[1]);
  pollfd fds[3] = {{pipes.out[0], POLLIN, 0}, {pipes.err[0], POLLIN, 0}, {pipes.in[1], POLLOUT, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  bool* truncated[2] = {&outcome.out_truncated, &outcome.err_truncated};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    int wait_ms = -1;
    if (options.deadline) {
      auto left = *options.deadline - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started);
      if (left.count() <= 0) {
        outcome.timed_out = true;
        ::kill(-pid, SIGKILL);
        return;
      }
      wait_ms = static_cast<int>(left.count());
    }
    fds[2].fd = pipes.in[1];
    int ready = ::poll(fds, 3, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        std::size_t room = options.output_cap - std::min(options.output_cap, sinks[i]->size());
        std::size_t keep = std::min(room, static_cast<std::size_t>(got));
        sinks[i]->append(buffer, keep);
        if (keep < static_cast<std::size_t>(got)) *truncated[i] = true;
      } else if (got == 0 || errno != EINTR) {
        Pipes::close_end(i == 0 ? pipes.out[0] : pipes.err[0]);
        fds[i].fd = -1;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      ssize_t wrote = (fds[2].revents & POLLOUT) ? write_without_sigpipe(pipes.in[1], input) : -1;
      if (wrote > 0) input.remove_prefix(static_cast<std::size_t>(wrote));
      // A child that closed its input, or took it all, gets end of file.
      if (input.empty() || (wrote < 0 && errno != EAGAIN && errno != EINTR)) Pipes::close_end(pipes.in[1]);
    }
  }
}

// The grandchild's side of `start_detached`; reports the errno of a failed chdir or exec on `report`.
[[noreturn]] void exec_detached(const std::string& program, const ExecVectors& vectors, const char* dir, int report) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // none of our descriptors leak into the program
  if (dir == nullptr || ::chdir(dir) == 0) ::execve(program.c_str(), vectors.argv.data(), vectors.envp.data());
  int error = errno;
  [[maybe_unused]] auto written = ::write(report, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

Result<void> start_detached(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty() || argv.front().empty()) return fail("failed to run: no program given");
  auto program = find_program(argv.front());
  if (!program) return fail(std::strerror(ENOENT));
  const ExecVectors vectors(argv, options);
  const char* dir = options.working_dir ? options.working_dir->c_str() : nullptr;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(os_error("failed to run " + argv.front()));
  Fd read_end(report[0]);
  Fd write_end(report[1]);
  // The middle process only starts a new session and forks the program, so the program is never our
  // child and nobody has to reap it; the middle process itself is reaped at once.
  pid_t middle = ::fork();
  if (middle < 0) return fail(os_error("failed to run " + argv.front()));
  if (middle == 0) {
    if (::setsid() < 0) ::_exit(1);
    pid_t started = ::fork();
    if (started != 0) ::_exit(started < 0 ? 1 : 0);
    exec_detached(*program, vectors, dir, write_end.get());
  }
  write_end.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(read_end.get(), &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof exec_error)) return fail(std::strerror(exec_error));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("failed to run " + argv.front() + ": could not start a session");
  return {};
}

Result<ChildOutcome> run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty() || argv.front().empty()) return fail("failed to run: no program given");
  Pipes pipes;
  QV_TRY_VOID(open_pipes(pipes, options.stdin_text.has_value(), argv.front()));
  const auto started = std::chrono::steady_clock::now();
  QV_TRY(pid_t pid, spawn(argv, options, pipes));
  Pipes::close_end(pipes.out[1]);
  Pipes::close_end(pipes.err[1]);
  Pipes::close_end(pipes.in[0]);

  ChildOutcome outcome;
  pump(options, pipes, pid, outcome, started);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.exited = WIFEXITED(status);
  outcome.exit_status = outcome.exited ? WEXITSTATUS(status) : -1;
  outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  return outcome;
}

}  // namespace core
