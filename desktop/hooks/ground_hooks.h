// The graph's grounding hooks: Claude Code and Codex run quorvane-mcp with one word (brief, ground,
// endturn) at session start, on every prompt and at turn end; OpenCode gets quorvane-mcp as an MCP
// server in its configuration plus a generated plugin that runs the same words. Switching the graph off
// removes all of it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "desktop/hooks/settings_file.h"

namespace desktop::hooks {

inline constexpr std::string_view kGroundMarker = "quorvane-graph-grounding";

// The shell text that runs the graph server with `word` inside a cockpit pane and does nothing outside.
std::string ground_command(std::string_view mcp_path, std::string_view kg_url, std::string_view word);
bool group_is_ground(const Json& group);

core::Result<void> install_ground(const std::string& mcp_path, const std::string& kg_url);
core::Result<void> install_ground_codex(const std::string& mcp_path, const std::string& kg_url);
core::Result<void> install_graph_opencode(const std::string& mcp_path, const std::string& kg_url);
void uninstall_graph_opencode();

std::filesystem::path opencode_config_path();
std::filesystem::path opencode_plugin_path();
std::string opencode_plugin_text(std::string_view mcp_path, std::string_view kg_url);

// Installs (true) or removes (false) every piece; answers the flag, or the error of the Claude Code file.
core::Result<bool> graph_ground_hook(bool enable, const std::string& mcp_path, const std::string& kg_url);

}  // namespace desktop::hooks
