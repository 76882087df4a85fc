/*
 * Builds the shell command that logs one agent event, wraps it in a hook group, and adds or
 * removes such groups through a HooksEdit. Both directions take every group with the marker out of
 * the listed events; install then appends a fresh one per event, so repeating it ends with the
 * same groups.
 */
#include "desktop/hooks/status_hooks.h"

namespace desktop::hooks {

std::string status_hook_command(std::string_view agent, std::string_view event) {
  std::string command = R"(sh -c '[ -n "$QUORVANE_PANE_ID" ] && printf "%s\n" "{\"time\":$(date +%s),\"agent\":\")";
  command += agent;
  command += R"(\",\"event\":\")";
  command += event;
  // The `; true` makes the exit status 0 even outside a pane, where the `[ -n` test fails. The
  // marker follows `#`, so the shell skips it as a comment.
  command += R"(\",\"pane_id\":\"$QUORVANE_PANE_ID\"}" >> ~/.quorvane/hooks.jsonl'; true # )";
  command += kStatusMarker;
  return command;
}

Json status_hook_group(std::string_view agent, std::string_view event) {
  return Json{{"hooks", Json::array({Json{{"type", "command"}, {"command", status_hook_command(agent, event)}}})}};
}

bool group_is_managed(const Json& group) { return group_has_marker(group, kStatusMarker); }

core::Result<void> install(std::string_view agent) {
  QV_TRY(auto path, settings_path(agent));
  HooksEdit edit{&group_is_managed, {}, false};
  for (auto event : kStatusEvents) edit.events.emplace_back(std::string(event), status_hook_group(agent, event));
  return edit_settings_file(path, edit);
}

core::Result<void> uninstall(std::string_view agent) {
  QV_TRY(auto path, settings_path(agent));
  HooksEdit edit{&group_is_managed, {}, true};
  for (auto event : kStatusEvents) edit.events.emplace_back(std::string(event), std::nullopt);
  return edit_settings_file(path, edit);
}

bool status(std::string_view agent) {
  auto path = settings_path(agent);
  if (!path) return false;
  std::error_code error;
  if (!std::filesystem::exists(*path, error)) return false;
  auto document = read_json_object(*path);
  if (!document) return false;
  auto hooks = document->find("hooks");
  if (hooks == document->end() || !hooks->is_object()) return false;
  // One event stands for the whole set; the other three are not checked.
  auto start = hooks->find("SessionStart");
  if (start == hooks->end() || !start->is_array()) return false;
  for (const auto& group : *start) {
    if (group_is_managed(group)) return true;
  }
  return false;
}

}  // namespace desktop::hooks
