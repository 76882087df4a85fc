/*
 * Reports whether secure panes can run on this machine and clears leftover containers at start-up,
 * both on the blocking pool because each has to wait for docker.
 */
#include "desktop/panes/container_commands.h"

#include <exception>

namespace desktop {

void register_container_commands(CommandRegistry& registry) {
  registry.add("container_status", Mode::async, {}, &container_status);
}

void sweep_orphaned_containers(Runtime& runtime) {
  runtime.spawn_blocking([] {
    if (auto docker = pty::container::docker_path()) pty::container::remove_orphaned_containers(*docker);
  });
}

Json container_status_json(const pty::container::Status& status) {
  Json answer = Json::object();
  answer["available"] = status.available;
  answer["daemon_running"] = status.daemon_running;
  answer["image_ready"] = status.image_ready;
  return answer;
}

CommandReply container_status(CommandContext&) {
  return answer_from_blocking_pool([]() -> CommandResult {
    // An exception from the probe becomes the command's error reply here, with its text as the
    // message, instead of leaving the blocking task.
    try {
      return container_status_json(pty::container::status());
    } catch (const std::exception& error) {
      return core::fail(error.what());
    }
  });
}

}  // namespace desktop
