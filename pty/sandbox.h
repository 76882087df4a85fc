// Sandboxed panes: the shell runs under bubblewrap with the whole filesystem visible, the usual
// credential and secret stores of the home folder hidden, and the home folder read-only except for the
// pane's working directory. Writes outside the home folder and in the temporary folders stay allowed.
// Every process the agent starts inherits the confinement.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "pty/pty_handle.h"
#include "pty/spawn.h"

namespace pty::sandbox {

inline constexpr std::string_view kToolPath = "/usr/bin/bwrap";

// The credential stores, relative to the home folder, that a sandboxed pane may not read.
extern const std::vector<std::string_view> kDeniedStores;

// Whether the sandbox tool exists at `tool` (asked afresh at every sandboxed spawn).
bool available(const std::string& tool = std::string(kToolPath));

// The sandbox tool's arguments, up to (not including) the command it runs. `home` is HOME as written
// (empty when unset); `cwd` the pane's working directory. Stores that do not exist are left out: the
// home folder is read-only, so they cannot be created either. Each existing file of `readable` that lies
// inside a hidden store folder is bound into it read-only; other entries are ignored.
std::vector<std::string> build_arguments(const std::string& home, const std::optional<std::filesystem::path>& cwd,
                                         const std::vector<std::filesystem::path>& readable = {});

// The sandboxed start path. When the tool is missing the pane starts unconfined, with a WARN line in the
// log and a line in the pane itself saying so.
core::Result<SpawnedPty> spawn_sandboxed(const PaneLaunch& launch, const std::string& tool = std::string(kToolPath));

}  // namespace pty::sandbox
