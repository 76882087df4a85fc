// Finding an agent tool's own session ids, so a restored pane resumes its conversation: Codex rollouts
// and OpenCode session files are searched for the newest session of a folder; Claude Code sessions are
// looked up by the id the cockpit gave them. Every lookup treats an unreadable or unparsable folder or
// file as absent and never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace desktop::agent_session {

// HOME when it is set and valid UTF-8, else /tmp.
std::filesystem::path home();

// A session counts as the pane's when touched no earlier than this before the caller's time.
inline constexpr std::int64_t kStartSlackMs = 300000;

// The newest session of `cmd` ("codex" or "opencode") in `cwd` touched after `after_ms` minus the slack
// and not in `exclude`; none for other commands.
std::optional<std::string> capture(const std::string& cmd, const std::string& cwd, std::int64_t after_ms,
                                   const std::vector<std::string>& exclude);

// Whether any Claude Code project holds the transcript `session_id`.jsonl. An id that is not a plain
// file name is answered false without looking.
bool claude_session_exists(const std::string& session_id);

// Whether Claude Code's project folder for `cwd` holds anything.
bool has_claude_session(const std::string& cwd);

// The stored agent preference, trimmed; none when it cannot be read.
std::optional<std::string> get_pref();
core::Result<void> set_pref(const std::string& agent);

}  // namespace desktop::agent_session
