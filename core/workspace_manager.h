// WorkspaceManager: the one handle through which every statement on the local store runs. It borrows the
// store's pool and holds nothing else, so it is built wherever a statement is to run:
//
//   core::WorkspaceManager store(*state.pool);
//   QV_TRY(auto workspaces, store.list());
//
// Every operation answers its result or an error carrying the SQL engine's message; nothing is retried.
// Ids and texts are always bound as parameters. Thread-safe: each statement takes a pooled connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "core/result.h"
#include "core/sqlite.h"
#include "core/store.h"

namespace core {

// Saved workspace states larger than this are refused before they reach the store.
inline constexpr std::size_t kMaxWorkspaceStateBytes = 4 * 1024 * 1024;

// Saved pane output older than this is purged.
inline constexpr std::int64_t kPaneBufferRetentionSeconds = 14 * 24 * 60 * 60;

class WorkspaceManager {
 public:
  explicit WorkspaceManager(StorePool& pool) : pool_(pool) {}

  // Workspaces, in ascending position and then creation time.
  Result<std::vector<WorkspaceInfo>> list();
  // A new workspace at the end of the order; the branch is "main" when none is given (an empty one is kept).
  Result<WorkspaceInfo> create(const std::string& name, const std::string& repo_path,
                               const std::optional<std::string>& branch);
  // An id without a row changes nothing and is no error (here and in reorder and delete_workspace).
  Result<> rename(const std::string& workspace_id, const std::string& name);
  // Positions 0, 1, ... in list order, in one transaction: on failure no position changes.
  Result<> reorder(const std::vector<std::string>& workspace_ids);
  // Deletes the workspace's saved pane output and then its row (its agents and saved state follow by
  // cascade). Its queue items and secure-mode flag stay. Live panes are the caller's to end first.
  Result<> delete_workspace(const std::string& workspace_id);
  Result<std::optional<std::string>> load_state(const std::string& workspace_id);
  // Refuses a text over kMaxWorkspaceStateBytes or one that is not JSON (any JSON value passes), then
  // stores it exactly as given. A workspace id without a row fails with "workspace not found".
  Result<> save_state(const std::string& workspace_id, std::string_view state_json);
  // The `agents` row of a newly spawned pane.
  Result<Agent> register_agent(const std::string& workspace_id, const std::string& kind);
  // Fails with "workspace not found" (not_found) unless the workspace has a row.
  Result<> require_workspace(const std::string& workspace_id);

  // The local identity, created on first use.
  Result<IdentityInfo> get_or_create_identity();
  // Stores the handle as given, inserting or replacing the 'handle' row.
  Result<> set_handle(const std::string& handle);

  // Local friends, in ascending added_at.
  Result<std::vector<FriendRecord>> list_friends();
  Result<FriendRecord> add_friend(const std::string& handle);
  Result<> remove_friend(const std::string& friend_id);

  // The prompt queue's rows. `queue_add` inserts a 'queued' row under an id the caller made (the caller
  // needs it first, for the item's image folder).
  Result<> queue_add(const std::string& id, const std::string& text, const std::string& image_paths,
                     std::int64_t created_at);
  Result<std::optional<QueueItemRow>> queue_get(const std::string& id);
  // Oldest first.
  Result<std::vector<QueueItemRow>> queue_list();
  // Changes the text only while the row is 'queued'.
  Result<> queue_update_text(const std::string& id, const std::string& text);
  // Marks the row launched only while it is still 'queued'; answers whether it did.
  Result<bool> queue_mark_launched(const std::string& id, const std::string& workspace_id,
                                   const std::string& agent_id, const std::string& target_label,
                                   std::int64_t launched_at);
  Result<> queue_delete(const std::string& id);

  // Saved pane output: one row per pane id, replaced by each save.
  Result<> save_pane_buffer(const std::string& pane_id, const std::string& workspace_id, const sqlite::Blob& data,
                            std::int64_t updated_at);
  // Deletes rows written before `oldest_kept` (Unix seconds); a row written exactly then stays.
  Result<> purge_pane_buffers(std::int64_t oldest_kept);
  Result<std::optional<sqlite::Blob>> load_pane_buffer(const std::string& pane_id);
  Result<> delete_pane_buffer(const std::string& pane_id);

  // The secure-mode record: once a workspace has launched a pane securely it stays secure.
  Result<bool> is_workspace_secure(const std::string& workspace_id);
  Result<> mark_workspace_secure(const std::string& workspace_id);

 private:
  StorePool& pool_;
};

// Checks a workspace state text the way save_state does, without storing it.
Result<> validate_workspace_state(std::string_view state_json);

}  // namespace core
