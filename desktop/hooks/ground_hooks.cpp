#include "desktop/hooks/ground_hooks.h"

#include <fstream>
#include <sstream>

#include "core/atomic_file.h"
#include "core/log.h"
#include "desktop/hooks/replace_file.h"

namespace desktop::hooks {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kOpenCodeSchema = "https://opencode.ai/config.json";

const std::vector<std::pair<std::string, std::string>> kClaudeEvents = {{"UserPromptSubmit", "ground"},
                                                                        {"Stop", "endturn"}};
const std::vector<std::pair<std::string, std::string>> kCodexEvents = {
    {"UserPromptSubmit", "ground"}, {"SessionStart", "brief"}, {"Stop", "endturn"}};

// The command stands inside single quotes and its URL inside double quotes: a value holding any of
// these would change what the shell runs.
bool fits_in_command(std::string_view value) { return value.find_first_of("'\"$`\\}") == std::string_view::npos; }

Json ground_group(const std::string& mcp_path, const std::string& kg_url, std::string_view word) {
  return Json{{"hooks", Json::array({Json{{"type", "command"},
                                          {"command", ground_command(mcp_path, kg_url, word)},
                                          {"timeout", 5}}})}};
}

core::Result<void> install_events(std::string_view agent, const std::string& mcp_path, const std::string& kg_url,
                                  const std::vector<std::pair<std::string, std::string>>& events) {
  QV_TRY(auto path, settings_path(agent));
  HooksEdit edit{&group_is_ground, {}, false};
  for (const auto& [event, word] : events) edit.events.emplace_back(event, ground_group(mcp_path, kg_url, word));
  return edit_settings_file(path, edit);
}

core::Result<void> remove_ground_groups(std::string_view agent,
                                        const std::vector<std::pair<std::string, std::string>>& events) {
  QV_TRY(auto path, settings_path(agent));
  HooksEdit edit{&group_is_ground, {}, true};
  for (const auto& [event, word] : events) edit.events.emplace_back(event, std::nullopt);
  return edit_settings_file(path, edit);
}

core::Result<std::string> read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return core::fail("could not read " + path.string());
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return core::fail("could not read " + path.string());
  return text.str();
}

core::Result<void> write_config(const fs::path& path, const Json& document) {
  return replace_file(path, document.dump(2));
}

}  // namespace

std::string ground_command(std::string_view mcp_path, std::string_view kg_url, std::string_view word) {
  std::string command = R"(sh -c 'if [ -n "$QUORVANE_PANE_ID" ]; then QUORVANE_KG_URL="${QUORVANE_KG_URL:-)";
  command += kg_url;
  command += R"(}" exec ")";
  command += mcp_path;
  command += "\" ";
  command += word;
  command += "; fi' # ";
  command += kGroundMarker;
  return command;
}

bool group_is_ground(const Json& group) { return group_has_marker(group, kGroundMarker); }

core::Result<void> install_ground(const std::string& mcp_path, const std::string& kg_url) {
  return install_events("claude", mcp_path, kg_url, kClaudeEvents);
}

core::Result<void> install_ground_codex(const std::string& mcp_path, const std::string& kg_url) {
  return install_events("codex", mcp_path, kg_url, kCodexEvents);
}

fs::path opencode_config_path() {
  fs::path folder = home_folder() / ".config" / "opencode";
  std::error_code error;
  if (fs::exists(folder / "opencode.json", error)) return folder / "opencode.json";
  if (fs::exists(folder / "opencode.jsonc", error)) return folder / "opencode.jsonc";
  return folder / "opencode.json";
}

fs::path opencode_plugin_path() { return home_folder() / ".config" / "opencode" / "plugin" / "quorvane-graph.js"; }

std::string opencode_plugin_text(std::string_view mcp_path, std::string_view kg_url) {
  std::string text =
      "// Quorvane-managed opencode plugin \u2014 Quorvane Graph integration.\n"
      "// Regenerated on every Quorvane launch; do not edit (changes are overwritten).\n"
      "// Injects the graph protocol + workspace brief into the system prompt and\n"
      "// per-prompt recall into each message. Inert outside a Quorvane pane.\n";
  text += "const MCP = " + Json(mcp_path).dump() + ";\n";
  text += "const KG_URL = " + Json(kg_url).dump() + ";\n\n";
  text += R"JS(export const QuorvaneGraph = async ({ $ }) => {
  if (!process.env.QUORVANE_PANE_ID) return {};
  const env = { ...process.env, QUORVANE_KG_URL: process.env.QUORVANE_KG_URL || KG_URL };
  let brief = null;
  const getBrief = () => {
    if (!brief) brief = $`${MCP} brief`.env(env).quiet().nothrow().text().catch(() => "");
    return brief;
  };
  return {
    "experimental.chat.system.transform": async (_input, output) => {
      const text = (await getBrief()).trim();
      if (text) output.system.push(text);
    },
    "chat.message": async (_input, output) => {
      const prompt = output.parts
        .filter((part) => part.type === "text" && typeof part.text === "string")
        .map((part) => part.text)
        .join("\n")
        .trim();
      if (prompt.length < 12 || prompt.startsWith("/")) return;
      const request = JSON.stringify({ prompt });
      const recall = (await $`echo ${request} | ${MCP} ground`.env(env).quiet().nothrow().text().catch(() => "")).trim();
      if (recall) output.parts.push({ type: "text", text: recall });
    },
    stop: async () => {
      await $`${MCP} endturn`.env(env).quiet().nothrow().catch(() => {});
    },
  };
};
)JS";
  return text;
}

core::Result<void> install_graph_opencode(const std::string& mcp_path, const std::string& kg_url) {
  fs::path path = opencode_config_path();
  std::error_code error;
  Json document;
  if (!fs::exists(path, error)) {
    document = Json{{"$schema", kOpenCodeSchema}};
  } else {
    QV_TRY(std::string text, read_text(path));
    auto parsed = parse_settings(text, path);
    if (!parsed) {
      return core::fail("opencode config at " + path.string() + " isn't plain JSON (comments?); left untouched: " +
                        parsed.error().message);
    }
    if (!parsed->is_object()) {
      return core::fail("opencode config at " + path.string() + " isn't plain JSON (comments?); left untouched: the top "
                        "level is not an object");
    }
    document = std::move(*parsed);
  }
  if (!document.contains("mcp") || !document["mcp"].is_object()) document["mcp"] = Json::object();
  document["mcp"]["quorvane-graph"] = Json{{"type", "local"},
                                           {"command", Json::array({mcp_path})},
                                           {"environment", Json{{"QUORVANE_KG_URL", kg_url}}},
                                           {"enabled", true}};
  QV_TRY_VOID(write_config(path, document));
  return replace_file(opencode_plugin_path(), opencode_plugin_text(mcp_path, kg_url));
}

void uninstall_graph_opencode() {
  fs::path path = opencode_config_path();
  std::error_code error;
  if (fs::exists(path, error)) {
    auto text = read_text(path);
    auto parsed = text ? parse_settings(*text, path) : core::Result<Json>(std::unexpected(text.error()));
    if (parsed && parsed->is_object() && parsed->contains("mcp") && (*parsed)["mcp"].is_object()) {
      Json& mcp = (*parsed)["mcp"];
      mcp.erase("quorvane-graph");
      if (mcp.empty()) parsed->erase("mcp");
      (void)write_config(path, *parsed);
    }
  }
  fs::remove(opencode_plugin_path(), error);
}

core::Result<bool> graph_ground_hook(bool enable, const std::string& mcp_path, const std::string& kg_url) {
  auto log = core::log("quorvane_desktop_lib::hooks");
  if (!enable) {
    QV_TRY_VOID(remove_ground_groups("claude", kClaudeEvents));
    (void)remove_ground_groups("codex", kCodexEvents);
    uninstall_graph_opencode();
    return false;
  }
  if (!fits_in_command(mcp_path) || !fits_in_command(kg_url)) {
    return core::fail("the graph URL or the quorvane-mcp path holds a quote, $, `, \\ or } and cannot be placed in a "
                      "hook command",
                      core::ErrorKind::invalid);
  }
  QV_TRY_VOID(install_ground(mcp_path, kg_url));
  if (auto codex = install_ground_codex(mcp_path, kg_url); !codex) {
    log.warn("codex graph hooks not installed: {}", codex.error().message);
  }
  if (auto opencode = install_graph_opencode(mcp_path, kg_url); !opencode) {
    log.warn("opencode graph integration not installed: {}", opencode.error().message);
  }
  return true;
}

}  // namespace desktop::hooks
