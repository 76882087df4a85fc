// The prompt queue's rows.
#include "core/workspace_manager.h"

namespace core {

namespace {

// The order of these columns is a contract with queue_item_from, which reads them by position.
// Adding or moving one here means renumbering the indexes there.
constexpr std::string_view kQueueColumns =
    "SELECT id, text, image_paths, status, workspace_id, agent_id, target_label, created_at, launched_at "
    "FROM prompt_queue_items";

// Columns 4, 5, 6 and 8 are read as optional because queue_add leaves them unset until
// queue_mark_launched fills them in.
QueueItemRow queue_item_from(const sqlite::Row& row) {
  return QueueItemRow{row.text(0),          row.text(1),          row.text(2),
                      row.text(3),          row.optional_text(4), row.optional_text(5),
                      row.optional_text(6), row.integer(7),       row.optional_integer(8)};
}

}  // namespace

Result<> WorkspaceManager::queue_add(const std::string& id, const std::string& text, const std::string& image_paths,
                                     std::int64_t created_at) {
  QV_TRY_VOID(pool_.execute(
      "INSERT INTO prompt_queue_items (id, text, image_paths, status, created_at) VALUES (?, ?, ?, 'queued', ?)",
      {id, text, image_paths, created_at}));
  return {};
}

Result<std::optional<QueueItemRow>> WorkspaceManager::queue_get(const std::string& id) {
  // The shared select has no trailing clause, so each caller appends its own, starting with a
  // space.
  QV_TRY(auto row, pool_.fetch_optional(std::string(kQueueColumns) + " WHERE id = ?", {id}));
  if (!row) return std::optional<QueueItemRow>();
  return std::optional<QueueItemRow>(queue_item_from(*row));
}

Result<std::vector<QueueItemRow>> WorkspaceManager::queue_list() {
  // Oldest first; the order of items with an equal created_at is left to SQLite.
  QV_TRY(auto rows, pool_.fetch_all(std::string(kQueueColumns) + " ORDER BY created_at ASC"));
  std::vector<QueueItemRow> items;
  items.reserve(rows.size());
  for (const auto& row : rows) items.push_back(queue_item_from(row));
  return items;
}

Result<> WorkspaceManager::queue_update_text(const std::string& id, const std::string& text) {
  // The status condition freezes the text once an item has launched. An unknown id or a launched
  // item changes no row and still returns success, so the caller cannot tell from the result.
  QV_TRY_VOID(pool_.execute("UPDATE prompt_queue_items SET text = ? WHERE id = ? AND status = 'queued'", {text, id}));
  return {};
}

Result<bool> WorkspaceManager::queue_mark_launched(const std::string& id, const std::string& workspace_id,
                                                   const std::string& agent_id, const std::string& target_label,
                                                   std::int64_t launched_at) {
  // The status check and the change are one statement, so an item launches once: a second call for
  // the same id matches no row, returns false and leaves the first launch's workspace, agent and
  // time in place.
  QV_TRY(std::int64_t changed,
         pool_.execute("UPDATE prompt_queue_items SET status = 'launched', workspace_id = ?, agent_id = ?, "
                       "target_label = ?, launched_at = ? WHERE id = ? AND status = 'queued'",
                       {workspace_id, agent_id, target_label, launched_at, id}));
  return changed > 0;
}

Result<> WorkspaceManager::queue_delete(const std::string& id) {
  // Unlike the text update, this ignores status, so launched items can be removed as well.
  QV_TRY_VOID(pool_.execute("DELETE FROM prompt_queue_items WHERE id = ?", {id}));
  return {};
}

}  // namespace core
