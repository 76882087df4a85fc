// The records the store hands to the rest of the back end, with their JSON forms (keys in the order the
// interface receives them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/agent_status.h"

namespace core {

using OrderedJson = nlohmann::ordered_json;

// A workspace as the interface receives it; the store's position only orders the list.
struct WorkspaceInfo {
  std::string id;  // version-4 UUID
  std::string name;
  std::string repo_path;
  std::string branch;
  std::int64_t created_at = 0;  // Unix seconds
};

// The `agents` row written for every spawned pane of a stored workspace; never read back.
struct Agent {
  std::string id;  // a UUID of its own, not the pane id
  std::string workspace_id;
  std::optional<std::string> parent_agent_id;
  std::string kind;
  AgentStatus status = AgentStatus::idle;
  std::int64_t last_status_at = 0;
};

// The local identity of this installation.
struct IdentityInfo {
  std::string id;
  std::string handle;  // empty until one is set
};

// One row of the local friends table.
struct FriendRecord {
  std::string id;
  std::string handle;
  std::string friend_status;
  std::string presence;
  std::int64_t agent_count = 0;
  std::optional<std::int64_t> last_seen;
  std::int64_t added_at = 0;
};

// One prompt-queue item as the store keeps it.
struct QueueItemRow {
  std::string id;
  std::string text;
  std::string image_paths;  // the JSON array text as stored, not parsed
  std::string status;       // "queued" or "launched"
  std::optional<std::string> workspace_id;
  std::optional<std::string> agent_id;
  std::optional<std::string> target_label;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> launched_at;
};

OrderedJson to_json(const WorkspaceInfo& workspace);
OrderedJson to_json(const IdentityInfo& identity);
OrderedJson to_json(const FriendRecord& friend_record);
OrderedJson to_json(const QueueItemRow& item);

// Text for a JSON string: valid UTF-8 passes unchanged; each invalid sequence becomes U+FFFD, so a row
// written by something other than the interface cannot make a whole listing unserialisable.
std::string json_text(std::string_view text);

}  // namespace core
