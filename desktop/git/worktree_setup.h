// Per-repository set-up commands for fresh worktrees (typically the package manager's install), kept in
// ~/.quorvane/worktree_setup.json: {"commands": {repository folder: command}}. Folders are keys exactly as
// the interface sent them. A missing, unreadable or malformed file reads as empty, never as an error.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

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

}  // namespace worktree_setup
