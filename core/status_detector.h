// Status detectors: turn the text an agent tool prints into its pane into opinions about the agent's
// status. The pane's output task owns one detector per pane (from `detector_for`) and calls it on every
// complete line, on the unfinished last line of a batch, on every whole batch, and once with the exit
// code. An absent status means "no opinion": the pane keeps the status it has.
//
// Detectors keep no state, never fail and never block; the same input always gives the same answer, so
// one detector may be called from any thread. Inputs are UTF-8 text; comparisons are exact and
// case-sensitive. Only sentinel lines ever report `blocked`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/agent_status.h"

namespace core::status {

class StatusDetector {
 public:
  virtual ~StatusDetector() = default;

  // One output line, without its line break.
  virtual std::optional<AgentStatus> detect_line(std::string_view line) const = 0;
  // The text of one whole output batch; no opinion unless a kind has a rule for batches.
  virtual std::optional<AgentStatus> detect_batch(std::string_view batch) const;
  // The child's exit code: 0 is `done`, anything else `failed`.
  virtual AgentStatus detect_exit(std::int32_t exit_code) const;
};

// Plain shells and the agents without rules of their own: a line ending in a prompt character
// ("$", "%", "#") is waiting for input.
class ShellDetector final : public StatusDetector {
 public:
  std::optional<AgentStatus> detect_line(std::string_view line) const override;
};

// OpenCode: its "esc to interrupt" hint means working; its "›" prompt means waiting for input.
class OpencodeDetector final : public StatusDetector {
 public:
  std::optional<AgentStatus> detect_line(std::string_view line) const override;
  std::optional<AgentStatus> detect_batch(std::string_view batch) const override;
};

// Claude Code: braille spinner, input prompts and questions (its selection screens among them), completion
// marks.
class ClaudeCodeDetector final : public StatusDetector {
 public:
  std::optional<AgentStatus> detect_line(std::string_view line) const override;
};

// Looks for an explicit status line that any agent or script may print, a brace-wrapped key "status"
// with one of the six status names (JSON or not: «{"status":"working"}» and «{ status: working }» both
// count), before asking the wrapped detector.
class SentinelDetector final : public StatusDetector {
 public:
  explicit SentinelDetector(std::unique_ptr<StatusDetector> inner);

  std::optional<AgentStatus> detect_line(std::string_view line) const override;
  std::optional<AgentStatus> detect_batch(std::string_view batch) const override;
  AgentStatus detect_exit(std::int32_t exit_code) const override;

 private:
  std::unique_ptr<StatusDetector> inner_;
};

// The detector of an agent kind (the pane's agent command, matched exactly): "claude" and "claude-code"
// get the Claude Code rules, "opencode" the OpenCode rules, everything else the shell rules; always
// wrapped in a `SentinelDetector`.
std::unique_ptr<StatusDetector> detector_for(std::string_view kind);

}  // namespace core::status
