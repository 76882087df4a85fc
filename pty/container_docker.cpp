#include "pty/container_docker.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log.h"
#include "pty/container_args.h"
#include "pty/container_env.h"
#include "pty/sandbox_image.h"

extern char** environ;

namespace pty::container {
namespace {

namespace fs = std::filesystem;

bool is_file_at(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<pid_t> parse_pid(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return static_cast<pid_t>(std::stol(text));
}

bool process_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

std::optional<fs::path> docker_path() {
  if (auto path = env_text("PATH")) {
    std::size_t start = 0;
    while (start <= path->size()) {
      std::size_t end = path->find(':', start);
      if (end == std::string::npos) end = path->size();
      fs::path candidate = fs::path(path->substr(start, end - start)) / "docker";
      if (is_file_at(candidate)) return candidate;
      start = end + 1;
    }
  }
  for (const char* fallback : {"/usr/local/bin/docker", "/opt/homebrew/bin/docker", "/usr/bin/docker"}) {
    if (is_file_at(fallback)) return fs::path(fallback);
  }
  return std::nullopt;
}

std::optional<DockerRun> run_docker(const fs::path& docker, const std::vector<std::string>& args, Output output) {
  int pipe_fds[2] = {-1, -1};
  if (output == Output::capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output == Output::capture) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> argv_text = {docker.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawned = posix_spawn(&pid, docker.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output == Output::capture) ::close(pipe_fds[1]);
  if (spawned != 0) {
    if (output == Output::capture) ::close(pipe_fds[0]);
    return std::nullopt;
  }

  DockerRun run;
  if (output == Output::capture) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

Status status_of(const std::optional<fs::path>& docker) {
  Status status{.image = image_tag()};
  if (!docker) return status;
  status.available = true;
  auto version = run_docker(*docker, {"version", "--format", "{{.Server.Version}}"});
  status.daemon_running = version && version->exit_status == 0;
  if (!status.daemon_running) return status;
  auto inspect = run_docker(*docker, {"image", "inspect", status.image});
  status.image_ready = inspect && inspect->exit_status == 0;
  return status;
}

Status status() { return status_of(docker_path()); }

std::size_t remove_orphaned_containers(const fs::path& docker) {
  const std::string owner_key(kOwnerLabelKey);
  auto listing = run_docker(docker,
                            {"ps", "-a", "--filter", "label=" + std::string(kSecurePaneLabel), "--format",
                             "{{.ID}} {{.Label \"" + owner_key + "\"}}"},
                            Output::capture);
  if (!listing || listing->exit_status != 0) return 0;
  std::size_t removed = 0;
  std::istringstream lines(listing->output);
  std::string id, owner;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    id.clear();
    owner.clear();
    fields >> id >> owner;
    auto pid = parse_pid(owner);
    if (id.empty() || !pid || process_alive(*pid)) continue;
    auto removal = run_docker(docker, {"rm", "-f", id});
    if (removal && removal->exit_status == 0) {
      ++removed;
      core::log("quorvane_pty::container").info("removed container {} left by desktop process {}", id, owner);
    }
  }
  return removed;
}

}  // namespace pty::container
