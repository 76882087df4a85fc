// Per-repository set-up commands for fresh worktrees (typically the package manager's install), kept in
// ~/.quorvane/worktree_setup.json: {"commands": {repository folder: command}}. Folders are keys exactly as
// the interface sent them. A missing, unreadable or malformed file reads as empty, never as an error, and
// so does one that another user owns or could have written (its commands run in every new worktree pane).
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"

namespace worktree_setup {

struct SetupConfig {
  std::map<std::string, std::string> commands;
};

// Serialises every read-modify-write of the file across the process.
extern std::mutex LOCK;

// ~/.quorvane/worktree_setup.json, HOME falling back to /tmp; it does not follow the data-directory override.
std::filesystem::path state_path();

// The file's configuration; empty on any failure. The caller holds LOCK.
SetupConfig load();

// The stored command of the repository trimmed, or none when it has no entry or a blank one.
std::optional<std::string> command_for(const std::string& repository);

// A stored command is cut to this many characters.
constexpr std::size_t kMaxCommandChars = 2000;

// Stores the repository's command trimmed and cut (an empty one is an explicit "run nothing"); a blank
// repository changes nothing. The file is replaced atomically; a file that could not be parsed is first
// moved aside to "worktree_setup.json.unreadable-<seconds>" rather than overwritten.
core::Result<void> set_command(const std::string& repository, const std::string& command);

struct SetupInfo {
  std::string command;     // as stored, "" without an entry
  bool unset = true;       // no entry for the repository
  std::string suggestion;  // the install command of the first lockfile found, "" without one
};

SetupInfo info_for(const std::string& repository);

}  // namespace worktree_setup
