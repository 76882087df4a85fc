// The status detector that a pane's output task runs over the pane's output: one per pane, chosen by
// the pane's agent kind. Detectors keep no state and never fail; an absent status means no opinion.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/agent_status.h"

namespace desktop {

class PaneDetector {
 public:
  virtual ~PaneDetector() = default;
  // One output line without its line break (also the unfinished last line of a batch).
  virtual std::optional<core::AgentStatus> detect_line(std::string_view line) const = 0;
  // One whole output batch.
  virtual std::optional<core::AgentStatus> detect_batch(std::string_view batch) const = 0;
  // The status the child's exit code means.
  virtual core::AgentStatus detect_exit(std::int32_t exit_code) const = 0;
};

std::unique_ptr<PaneDetector> pane_detector_for(std::string_view kind);

}  // namespace desktop
