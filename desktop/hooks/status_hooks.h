// The status hooks: one command per agent lifecycle event in Claude Code's and Codex's settings files,
// which appends a line to ~/.quorvane/hooks.jsonl when the agent runs inside a cockpit pane.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/result.h"
#include "desktop/hooks/settings_file.h"

namespace desktop::hooks {

inline constexpr std::string_view kStatusMarker = "quorvane-managed-hook";
inline constexpr std::array<std::string_view, 4> kStatusEvents = {"SessionStart", "UserPromptSubmit", "Stop",
                                                                 "Notification"};

// The shell text of the status hook for one agent and event.
std::string status_hook_command(std::string_view agent, std::string_view event);

// The group the cockpit writes: one command entry.
Json status_hook_group(std::string_view agent, std::string_view event);

bool group_is_managed(const Json& group);

core::Result<void> install(std::string_view agent);
core::Result<void> uninstall(std::string_view agent);
// Whether SessionStart holds a managed group; false on any failure.
bool status(std::string_view agent);

}  // namespace desktop::hooks
