/*
 * Connects the workspace commands to the store: each handler makes a manager over the shared pool,
 * runs one store operation and answers its result as JSON, or null when there is nothing to
 * report. Creation checks the folder first, and deletion ends the workspace's panes first. Errors
 * leave through the QV_TRY macros, so code after them runs on success.
 */
#include "desktop/workspaces/workspace_commands.h"

#include <filesystem>
#include <system_error>

#include "core/workspace_manager.h"
#include "desktop/panes/pane_commands.h"

namespace desktop {

namespace {

// The manager is a temporary built for each call, so lasting data has to live behind the pool and
// not in the manager.
core::WorkspaceManager store_of(CommandContext& context) { return core::WorkspaceManager(*context.state.pool); }

// Panes start in a workspace's repository, so only a folder that is there now is stored.
core::Result<> check_repository_path(const std::string& repo_path) {
  namespace fs = std::filesystem;
  if (repo_path.empty()) return core::fail("the repository path is empty");
  // System calls stop at a NUL byte: "/tmp\0/etc" would be tested as "/tmp" and pass the folder
  // check, although the stored string is a different one.
  if (repo_path.find('\0') != std::string::npos) return core::fail("the repository path contains a NUL byte");
  if (!fs::path(repo_path).is_absolute()) return core::fail("the repository path must be absolute");
  // With an error_code a path that cannot be examined is refused like a missing one, instead of
  // throwing.
  std::error_code error;
  if (!fs::is_directory(repo_path, error)) return core::fail("the repository path is not an existing folder");
  return {};
}

}  // namespace

void register_workspace_commands(CommandRegistry& registry) {
  registry.add("list_workspaces", Mode::async, {}, &list_workspaces);
  registry.add("create_workspace", Mode::async, {"name", "repoPath", "branch"}, &create_workspace);
  registry.add("rename_workspace", Mode::async, {"workspaceId", "name"}, &rename_workspace);
  registry.add("reorder_workspaces", Mode::async, {"ids"}, &reorder_workspaces);
  registry.add("delete_workspace", Mode::async, {"workspaceId"}, &delete_workspace);
  registry.add("save_workspace_state", Mode::async, {"workspaceId", "stateJson"}, &save_workspace_state);
  registry.add("restore_workspace", Mode::async, {"workspaceId"}, &restore_workspace);
}

CommandResult list_workspaces(CommandContext& context) {
  QV_TRY(auto workspaces, store_of(context).list());
  Json answer = Json::array();
  for (const auto& workspace : workspaces) answer.push_back(Json(core::to_json(workspace)));
  return answer;
}

CommandResult create_workspace(CommandContext& context, std::string name, std::string repo_path,
                               std::optional<std::string> branch) {
  // Runs before the store is touched, so a refused path leaves no workspace behind.
  QV_TRY_VOID(check_repository_path(repo_path));
  QV_TRY(auto workspace, store_of(context).create(name, repo_path, branch));
  return Json(core::to_json(workspace));
}

CommandResult rename_workspace(CommandContext& context, std::string workspace_id, std::string name) {
  QV_TRY_VOID(store_of(context).rename(workspace_id, name));
  return Json(nullptr);
}

CommandResult reorder_workspaces(CommandContext& context, std::vector<std::string> ids) {
  QV_TRY_VOID(store_of(context).reorder(ids));
  return Json(nullptr);
}

CommandResult delete_workspace(CommandContext& context, std::string workspace_id) {
  // Panes are ended while the workspace still exists in the store. They stay ended if the delete
  // below then fails.
  kill_workspace_panes(*context.state.panes, workspace_id);
  QV_TRY_VOID(store_of(context).delete_workspace(workspace_id));
  return Json(nullptr);
}

CommandResult save_workspace_state(CommandContext& context, std::string workspace_id, std::string state_json) {
  QV_TRY_VOID(store_of(context).save_state(workspace_id, state_json));
  return Json(nullptr);
}

CommandResult restore_workspace(CommandContext& context, std::string workspace_id) {
  QV_TRY(auto state, store_of(context).load_state(workspace_id));
  // A workspace with nothing saved answers null, which differs from saved text: that comes back as
  // a JSON string, so a saved 42 is answered as "42".
  if (!state) return Json(nullptr);
  return Json(core::json_text(*state));
}

}  // namespace desktop
