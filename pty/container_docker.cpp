/*
 * Runs the docker command line as a child process and turns its answers into readiness flags or
 * container removals. Both the probe and the sweep go through run_docker, which folds a signal or
 * a timeout into status -1, so callers need only compare with zero. The probe asks its questions
 * in order and stops at the first "no".
 */
#include "pty/container_docker.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include "core/child_process.h"
#include "core/log.h"
#include "core/program_path.h"
#include "pty/container_args.h"
#include "pty/container_env.h"
#include "pty/sandbox_image.h"

namespace pty::container {
namespace {

namespace fs = std::filesystem;

// Nine digits at most keep the value within a 32-bit pid (999999999 is below 2147483647), so
// neither the conversion nor the cast can overflow.
std::optional<pid_t> parse_pid(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return static_cast<pid_t>(std::stol(text));
}

// Signal 0 only tests for existence, and EPERM means the process exists but belongs to another
// user. Zero and negative ids are ruled out because kill would address process groups with them.
bool process_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

std::optional<fs::path> docker_path() {
  static const std::string kUsualFolders[] = {"/usr/local/bin", "/opt/homebrew/bin", "/usr/bin"};
  auto found = core::find_program("docker", kUsualFolders);
  if (!found) return std::nullopt;
  return fs::path(*found);
}

std::optional<DockerRun> run_docker(const fs::path& docker, const std::vector<std::string>& args, Output output,
                                    std::optional<std::chrono::milliseconds> time_limit) {
  std::vector<std::string> argv = {docker.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Listings are a few lines per container; more than this is not an answer we could use.
  constexpr std::size_t kOutputCap = 4 << 20;
  auto outcome = core::run_child(argv, {.deadline = time_limit, .output_cap = output == Output::capture ? kOutputCap : 0});
  if (!outcome) return std::nullopt;
  DockerRun run;
  run.exit_status = outcome->exited && !outcome->timed_out ? outcome->exit_status : -1;
  run.output = std::move(outcome->out);
  return run;
}

Status status_of(const std::optional<fs::path>& docker, std::chrono::milliseconds time_limit) {
  // The image name is filled in first so that each early return still carries it.
  Status status{.image = image_tag()};
  if (!docker) return status;
  status.available = true;
  auto version = run_docker(*docker, {"version", "--format", "{{.Server.Version}}"}, Output::discard, time_limit);
  status.daemon_running = version && version->exit_status == 0;
  if (!status.daemon_running) return status;
  auto inspect = run_docker(*docker, {"image", "inspect", status.image}, Output::discard, time_limit);
  status.image_ready = inspect && inspect->exit_status == 0;
  return status;
}

Status status() { return status_of(docker_path()); }

std::size_t remove_orphaned_containers(const fs::path& docker) {
  const std::string owner_key(kOwnerLabelKey);
  auto listing = run_docker(docker,
                            {"ps", "-a", "--filter", "label=" + std::string(kSecurePaneLabel), "--format",
                             "{{.ID}} {{.Label \"" + owner_key + "\"}}"},
                            Output::capture, kCleanupTimeout);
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
    // A missing or malformed owner label keeps the container, as does a pid that another process
    // has since taken over: in doubt, nothing is removed.
    if (id.empty() || !pid || process_alive(*pid)) continue;
    auto removal = run_docker(docker, {"rm", "-f", id}, Output::discard, kCleanupTimeout);
    if (removal && removal->exit_status == 0) {
      ++removed;
      core::log("quorvane_pty::container").info("removed container {} left by desktop process {}", id, owner);
    }
  }
  return removed;
}

}  // namespace pty::container
