#include "pty/container.h"

#include "core/log.h"
#include "pty/container_args.h"
#include "pty/container_docker.h"
#include "pty/container_env.h"
#include "pty/sandbox_image.h"
#include "pty/spawn.h"

namespace pty::container {

core::Result<SpawnedPty> spawn_container(const PaneLaunch& launch, std::string_view pane_id,
                                         std::string_view workspace_id) {
  // The working directory is mounted into the container read-write; a folder above the home folder would
  // hand the agent every file of the user (spawn_pane itself refuses only "/" and the home folder).
  if (launch.cwd && is_root_or_home(*launch.cwd)) {
    return core::fail("working directory may not be a folder that contains the user's home directory");
  }
  auto docker = docker_path();
  if (!docker) {
    return core::fail(
        "secure mode needs Docker: the docker CLI was not found on this machine (install Docker Desktop, or spawn "
        "the workspace without secure mode)");
  }
  QV_TRY(std::filesystem::path context, write_build_context());
  const std::string image = image_tag();
  const std::string name = container_name(pane_id);
  const std::string line = launch_line(launch.program, launch.args, launch.setup);
  const std::vector<std::string> args = run_args(name, image, launch.cwd, line, launch.env, workspace_id);
  const std::string script = build_pane_script(*docker, image, context, args);

  PtyCommand command("/bin/sh");
  command.args = {"-c", script};
  command.cwd = launch.cwd;
  command.set_env("PATH", augmented_path());
  if (!inherited_term()) command.set_env("TERM", std::string(kDefaultTerm));
  core::log("quorvane_pty::container").debug("secure pane {} runs {} as {}", pane_id, image, name);
  return spawn_pty_child(command, launch.rows, launch.cols, std::nullopt,
                         ContainerCleanup{docker->string(), name});
}

}  // namespace pty::container
