// GitHub commands wait on the network, so each runs on the blocking pool and answers from there; an
// exception inside becomes the command's error instead of ending the program.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

template <class Job>
CommandReply github_task(Job job) {
  return answer_from_blocking_pool([job = std::move(job)]() -> CommandResult {
    try {
      return job();
    } catch (const std::exception& error) {
      return core::fail(std::string("GitHub task failed: ") + error.what());
    }
  });
}

}  // namespace desktop
