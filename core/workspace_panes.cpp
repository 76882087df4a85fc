// Saved pane output and the per-workspace secure-mode record.
#include "core/workspace_manager.h"

namespace core {

// A pane has one saved row, keyed by pane_id: the first save inserts it and later saves replace
// its data and time. The conflict branch also rewrites workspace_id, so a pane saved under another
// workspace moves there instead of keeping its old owner.
Result<> WorkspaceManager::save_pane_buffer(const std::string& pane_id, const std::string& workspace_id,
                                            const sqlite::Blob& data, std::int64_t updated_at) {
  QV_TRY_VOID(pool_.execute(
      "INSERT INTO pane_buffers (pane_id, workspace_id, data, updated_at) VALUES (?, ?, ?, ?)\n"
      "             ON CONFLICT(pane_id) DO UPDATE SET data = excluded.data, updated_at = excluded.updated_at, "
      "workspace_id = excluded.workspace_id",
      {pane_id, workspace_id, data, updated_at}));
  return {};
}

// The comparison is strict, so a row whose updated_at equals oldest_kept stays: with 1000, a row
// at 999 goes and one at 1000 remains.
Result<> WorkspaceManager::purge_pane_buffers(std::int64_t oldest_kept) {
  QV_TRY_VOID(pool_.execute("DELETE FROM pane_buffers WHERE updated_at < ?", {oldest_kept}));
  return {};
}

Result<std::optional<sqlite::Blob>> WorkspaceManager::load_pane_buffer(const std::string& pane_id) {
  QV_TRY(auto row, pool_.fetch_optional("SELECT data FROM pane_buffers WHERE pane_id = ?", {pane_id}));
  // A pane with no saved row is a success holding an empty optional, which callers can tell apart
  // from a database error.
  if (!row) return std::optional<sqlite::Blob>();
  // The column is declared BLOB but SQLite keeps whatever was written there; text reads as its bytes,
  // a number is no pane output.
  const sqlite::Value& data = row->at(0);
  // A NULL column is refused here too, since it holds neither alternative.
  if (!std::holds_alternative<sqlite::Blob>(data) && !std::holds_alternative<std::string>(data)) {
    return fail("saved output of pane " + pane_id + " is not stored as bytes");
  }
  return std::optional<sqlite::Blob>(row->blob(0));
}

Result<> WorkspaceManager::delete_pane_buffer(const std::string& pane_id) {
  QV_TRY_VOID(pool_.execute("DELETE FROM pane_buffers WHERE pane_id = ?", {pane_id}));
  return {};
}

Result<bool> WorkspaceManager::is_workspace_secure(const std::string& workspace_id) {
  QV_TRY(auto row, pool_.fetch_optional("SELECT secure FROM workspace_security WHERE workspace_id = ?", {workspace_id}));
  // A workspace without a record counts as not secure; the row test must come first because it
  // guards the read.
  return row && row->integer(0) != 0;
}

Result<> WorkspaceManager::mark_workspace_secure(const std::string& workspace_id) {
  // Repeating the call is harmless, as the conflict branch sets the same 1 again.
  QV_TRY_VOID(pool_.execute(
      "INSERT INTO workspace_security (workspace_id, secure) VALUES (?, 1) ON CONFLICT(workspace_id) DO UPDATE SET secure = 1",
      {workspace_id}));
  return {};
}

}  // namespace core
