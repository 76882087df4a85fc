// Finding and asking the docker command line: the readiness probe of secure mode and the start-up sweep of
// containers left behind by a desktop process that died. Every call blocks until docker answers, so callers
// keep them off the async workers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pty::container {

// The docker command line: the first PATH entry holding a regular file "docker", else the first of
// /usr/local/bin, /opt/homebrew/bin and /usr/bin that does.
std::optional<std::filesystem::path> docker_path();

// Runs docker with the arguments, standard input and error on /dev/null. Answers its exit status (a death
// by signal counts as 128 + the signal) and, when asked, its standard output; none when it cannot start.
struct DockerRun {
  int exit_status = 0;
  std::string output;
};
enum class Output { discard, capture };
std::optional<DockerRun> run_docker(const std::filesystem::path& docker, const std::vector<std::string>& args,
                                    Output output = Output::discard);

// The readiness of secure mode.
struct Status {
  std::string image;
  bool available = false;       // the docker command line was found
  bool daemon_running = false;  // the daemon answered a version query
  bool image_ready = false;     // the image reference exists locally
};

// Probes with the given docker command line (none: all flags false, nothing runs).
Status status_of(const std::optional<std::filesystem::path>& docker);

// Probes with `docker_path()`.
Status status();

// Removes every secure-pane container whose owning desktop process is no longer alive: their panes died with
// that process, and a container run with a terminal outlives its client. Containers of live processes, this
// one included, are left alone. Answers the number removed; a docker that cannot be asked removes nothing.
std::size_t remove_orphaned_containers(const std::filesystem::path& docker);

}  // namespace pty::container
