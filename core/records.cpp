/*
 * Turns store records into JSON objects, passing text through json_text and writing absent values
 * as null. The ordered object keeps keys as they are first assigned, so moving an assignment
 * changes the output.
 */
#include "core/records.h"

#include "core/utf8_lossy.h"

namespace core {

namespace {

// An absent value keeps its key with null, so the receiver finds the same set of keys in each
// object of a kind.
OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(json_text(*value)) : OrderedJson(nullptr);
}

OrderedJson optional_integer(const std::optional<std::int64_t>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

// By default nlohmann's dump throws on invalid UTF-8, so text put into a record without this call
// could fail much later, at serialisation.
std::string json_text(std::string_view text) { return utf8_lossy(text); }

OrderedJson to_json(const WorkspaceInfo& workspace) {
  OrderedJson json = OrderedJson::object();
  json["id"] = json_text(workspace.id);
  json["name"] = json_text(workspace.name);
  json["repo_path"] = json_text(workspace.repo_path);
  json["branch"] = json_text(workspace.branch);
  json["created_at"] = workspace.created_at;
  return json;
}

OrderedJson to_json(const IdentityInfo& identity) {
  OrderedJson json = OrderedJson::object();
  json["id"] = json_text(identity.id);
  json["handle"] = json_text(identity.handle);
  return json;
}

OrderedJson to_json(const FriendRecord& friend_record) {
  OrderedJson json = OrderedJson::object();
  json["id"] = json_text(friend_record.id);
  json["handle"] = json_text(friend_record.handle);
  json["friend_status"] = json_text(friend_record.friend_status);
  json["presence"] = json_text(friend_record.presence);
  json["agent_count"] = friend_record.agent_count;
  json["last_seen"] = optional_integer(friend_record.last_seen);
  json["added_at"] = friend_record.added_at;
  return json;
}

OrderedJson to_json(const QueueItemRow& item) {
  OrderedJson json = OrderedJson::object();
  json["id"] = json_text(item.id);
  json["text"] = json_text(item.text);
  // Stays a string holding JSON text: a stored [] is sent as "[]", and the receiver has to parse
  // it once more.
  json["image_paths"] = json_text(item.image_paths);
  json["status"] = json_text(item.status);
  json["workspace_id"] = optional_text(item.workspace_id);
  json["agent_id"] = optional_text(item.agent_id);
  json["target_label"] = optional_text(item.target_label);
  json["created_at"] = item.created_at;
  json["launched_at"] = optional_integer(item.launched_at);
  return json;
}

}  // namespace core
