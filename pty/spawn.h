// The plain start path of a pane and the pieces every start path shares.
//
// A pane's child is the user's interactive login shell, not the agent: the shell runs its start-up
// files (so the agent sees the user's own environment), then reads one typed line that evaluates the
// launch line held in QUORVANE_LAUNCH. The evaluated text unsets the variable first, so the agent never
// sees it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "pty/pty_handle.h"

namespace pty {

inline constexpr std::string_view kLaunchVariable = "QUORVANE_LAUNCH";
inline constexpr std::string_view kLaunchPrefix = "unset QUORVANE_LAUNCH; clear; ";
inline constexpr std::string_view kLaunchInput = "eval \"$QUORVANE_LAUNCH\"\n";
inline constexpr std::string_view kDefaultTerm = "xterm-256color";

// The TERM a pane gets from the desktop's own environment, or none when the pane should get kDefaultTerm:
// unset, not valid UTF-8, or "dumb" (a CI runner, an editor's output panel), which names where the
// desktop was started from and says nothing true of the pane, an xterm.
std::optional<std::string> inherited_term();

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// What every start path is asked to start.
struct PaneLaunch {
  std::string program;                       // the agent command, e.g. "claude"
  std::vector<std::string> args;
  std::uint16_t rows = 24;                   // already raised to the caller's minimums
  std::uint16_t cols = 80;
  std::optional<std::filesystem::path> cwd;  // the child's working directory
  EnvPairs env;                              // the pane environment, applied in order
  std::optional<std::string> setup;          // a command to run before the agent
  // Files inside a hidden credential store that a sandboxed pane may still read (never write).
  std::vector<std::filesystem::path> readable_files;
};

// How the shell is wrapped: not at all, by the sandbox tool, or not at all although the sandbox was
// asked for and its tool is missing (the pane then says so on its first line).
enum class Confinement { none, sandboxed, sandbox_missing };

// The shell command line that starts the agent, with the set-up command in front when there is one.
std::string launch_line(std::string_view program, const std::vector<std::string>& args,
                        const std::optional<std::string>& setup);

// The pane PATH: the usual per-user and package-manager folders, then this process's own PATH.
std::string augmented_path();

// The user's login shell: SHELL, else zsh where it exists, else bash.
std::string login_shell();

// The command `spawn_impl` would start, without starting it (`sandbox_tool` is used when sandboxed).
PtyCommand pane_command(const PaneLaunch& launch, Confinement confinement, const std::string& sandbox_tool);

// The common start path of the plain and sandboxed panes.
core::Result<SpawnedPty> spawn_impl(const PaneLaunch& launch, Confinement confinement,
                                    const std::string& sandbox_tool);

// The plain start path.
core::Result<SpawnedPty> spawn(const PaneLaunch& launch);

}  // namespace pty
