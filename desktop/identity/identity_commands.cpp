/*
 * Connects the identity and friends commands to the workspace store. Registration binds a command
 * name and its argument names to a handler; the handler builds a store over the shared pool, makes
 * one call and turns the result into JSON.
 */
#include "desktop/identity/identity_commands.h"

#include "core/workspace_manager.h"

namespace desktop {

namespace {

// Built anew for each command; context.state.pool must be set by then, as it is dereferenced here.
core::WorkspaceManager store_of(CommandContext& context) { return core::WorkspaceManager(*context.state.pool); }

}  // namespace

void register_identity_commands(CommandRegistry& registry) {
  registry.add("get_identity", Mode::async, {}, &get_identity);
  registry.add("set_handle", Mode::async, {"handle"}, &set_handle);
  registry.add("list_friends", Mode::async, {}, &list_friends);
  registry.add("add_friend", Mode::async, {"handle"}, &add_friend);
  registry.add("remove_friend", Mode::async, {"id"}, &remove_friend);
}

CommandResult get_identity(CommandContext& context) {
  QV_TRY(auto identity, store_of(context).get_or_create_identity());
  return Json(core::to_json(identity));
}

CommandResult set_handle(CommandContext& context, std::string handle) {
  QV_TRY_VOID(store_of(context).set_handle(handle));
  // Null tells the caller that the change succeeded and there is no record to return.
  return Json(nullptr);
}

CommandResult list_friends(CommandContext& context) {
  QV_TRY(auto friends, store_of(context).list_friends());
  // Starting from an explicit array makes an empty friends list answer [] and not null.
  Json answer = Json::array();
  for (const auto& friend_record : friends) answer.push_back(Json(core::to_json(friend_record)));
  return answer;
}

CommandResult add_friend(CommandContext& context, std::string handle) {
  QV_TRY(auto added, store_of(context).add_friend(handle));
  return Json(core::to_json(added));
}

CommandResult remove_friend(CommandContext& context, std::string friend_id) {
  QV_TRY_VOID(store_of(context).remove_friend(friend_id));
  return Json(nullptr);
}

}  // namespace desktop
