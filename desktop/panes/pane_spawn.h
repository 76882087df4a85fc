// spawn_pane: the command through which every agent pane comes to life. It checks the request, settles
// secure mode, gathers the identities agents and their hooks read from the environment, starts the
// agent on a pseudo-terminal (plain, sandboxed or in a container), records the agent in the store and
// the pane in the registry, and starts the pane's output task.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "desktop/dispatch/dispatcher.h"
#include "desktop/panes/pane_registry.h"
#include "desktop/panes/pty_bridge.h"
#include "pty/spawn.h"

namespace desktop {

inline constexpr std::string_view kAllowedAgentCommands[] = {"claude", "opencode", "codex", "pi"};

// Caller variables that never reach a pane: they change what the shell, the loader or the agent's
// runtime executes. Matched ignoring ASCII case.
inline constexpr std::string_view kBlockedEnvNames[] = {
    "PATH",    "LD_PRELOAD", "LD_LIBRARY_PATH", "DYLD_INSERT_LIBRARIES", "DYLD_LIBRARY_PATH", "BASH_ENV",
    "ENV",     "ZDOTDIR",    "CDPATH",          "GLOBIGNORE",            "HISTFILE",          "PROMPT_COMMAND",
    "PS4",     "PYTHONPATH", "NODE_OPTIONS",    "NODE_DISABLE_COLORS"};

inline constexpr std::uint16_t kMinRows = 4;
inline constexpr std::uint16_t kMinCols = 20;
// The graph membership lookup never holds a pane back longer than this.
inline constexpr std::chrono::milliseconds kMembershipLookupLimit{400};

struct SpawnRequest {
  std::string workspace_id;
  std::string cmd;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
  std::optional<std::string> agent_name;
  std::optional<TextMap> env;
  bool secure = false;
  std::optional<std::string> pane_id;
  bool graph_enabled = false;
  std::optional<std::string> setup_repo;
};

// Which start path a pane takes.
enum class StartPath { plain, sandboxed, container };

bool is_blocked_env_name(std::string_view name);
// QUORVANE_SANDBOX, read afresh: "1", "on", "yes" or "true" after trimming.
bool sandbox_requested();

// The whole spawn, with the output task's timings injectable.
core::Result<PaneInfo> spawn_pane_with(CommandContext& context, SpawnRequest request, OutputTimings timings = {});

CommandResult spawn_pane(CommandContext& context, std::string workspace_id, std::string cmd,
                         std::vector<std::string> args, std::optional<std::string> cwd, std::uint16_t rows,
                         std::uint16_t cols, std::optional<std::string> agent_name, std::optional<TextMap> env,
                         std::optional<bool> secure, std::optional<std::string> pane_id,
                         std::optional<bool> graph_enabled, std::optional<std::string> setup_repo);

}  // namespace desktop
