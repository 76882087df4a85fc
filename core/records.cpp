#include "core/records.h"

namespace core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && byte(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && byte(1) > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(json_text(*value)) : OrderedJson(nullptr);
}

OrderedJson optional_integer(const std::optional<std::int64_t>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

std::string json_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text);
    if (length == 0) {
      out += kReplacement;
      text.remove_prefix(1);
    } else {
      out += text.substr(0, length);
      text.remove_prefix(length);
    }
  }
  return out;
}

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
