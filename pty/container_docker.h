// Finding and asking the docker command line: the readiness probe of secure mode and the start-up sweep of
// containers left behind by a desktop process that died. Every call blocks until docker answers or its
// time limit passes, so callers keep them off the async workers.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pty::container {

// How long a readiness question may take. A running engine answers "version" and "image inspect" in well
// under a second; one that is stuck (a hung daemon, a socket nobody serves) would otherwise hold the
// worker that asked for ever. Ten seconds leave room for a loaded machine's first call.
inline constexpr std::chrono::milliseconds kProbeTimeout = std::chrono::seconds(10);
// How long listing or removing containers may take: "rm -f" stops a running container first, which can
// take several seconds, and a stuck engine must not keep a sweep or a removal thread alive for ever.
inline constexpr std::chrono::milliseconds kCleanupTimeout = std::chrono::seconds(60);

// The docker command line: the first PATH entry holding an executable file "docker", else the first of
// /usr/local/bin, /opt/homebrew/bin and /usr/bin that does.
std::optional<std::filesystem::path> docker_path();

// Runs docker with the arguments, standard input and error on /dev/null (error is read and dropped).
// Answers its exit status (-1 when it did not exit by itself: a signal, or the time limit, after which
// it and everything it started are killed) and, when asked, its standard output; none when it cannot
// start.
struct DockerRun {
  int exit_status = 0;
  std::string output;
};
enum class Output { discard, capture };
std::optional<DockerRun> run_docker(const std::filesystem::path& docker, const std::vector<std::string>& args,
                                    Output output = Output::discard,
                                    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// The readiness of secure mode.
struct Status {
  std::string image;
  bool available = false;       // the docker command line was found
  bool daemon_running = false;  // the daemon answered a version query
  bool image_ready = false;     // the image reference exists locally
};

// Probes with the given docker command line (none: all flags false, nothing runs). A question not
// answered within `time_limit` counts as a "no".
Status status_of(const std::optional<std::filesystem::path>& docker,
                 std::chrono::milliseconds time_limit = kProbeTimeout);

// Probes with `docker_path()`.
Status status();

// Removes every secure-pane container whose owning desktop process is no longer alive: their panes died with
// that process, and a container run with a terminal outlives its client. Containers of live processes, this
// one included, are left alone. Answers the number removed; a docker that cannot be asked removes nothing.
std::size_t remove_orphaned_containers(const std::filesystem::path& docker);

}  // namespace pty::container
