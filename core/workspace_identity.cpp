// The local identity and the local friends table.
#include "core/store_clock.h"
#include "core/uuid.h"
#include "core/workspace_manager.h"

namespace core {

// The id row alone decides the path. When it exists, nothing is written and a missing handle row
// reads as an empty handle; when it is missing, a new id is stored and the handle row is filled in
// if needed.
Result<IdentityInfo> WorkspaceManager::get_or_create_identity() {
  // No transaction spans these statements: the primary key on `key` keeps one id row and one handle row.
  QV_TRY(auto id_row, pool_.fetch_optional("SELECT value FROM identity WHERE key = 'id'"));
  if (id_row) {
    QV_TRY(auto handle_row, pool_.fetch_optional("SELECT value FROM identity WHERE key = 'handle'"));
    return IdentityInfo{id_row->text(0), handle_row ? handle_row->text(0) : std::string()};
  }
  IdentityInfo identity{new_uuid_v4(), ""};
  // A plain INSERT, unlike the one below: if an id row has appeared since the read above, this
  // fails and the error is returned, so a stored id is never overwritten.
  QV_TRY_VOID(pool_.execute("INSERT INTO identity (key, value) VALUES ('id', ?)", {identity.id}));
  // A handle set before the first read stays; only a missing handle row is created empty.
  QV_TRY_VOID(pool_.execute("INSERT OR IGNORE INTO identity (key, value) VALUES ('handle', '')"));
  // The handle is read back because INSERT OR IGNORE succeeds whether or not it wrote, so only the
  // row tells which value stands.
  QV_TRY(auto handle_row, pool_.fetch_one("SELECT value FROM identity WHERE key = 'handle'"));
  identity.handle = handle_row.text(0);
  return identity;
}

// Touches only the handle row, so it may run before an identity exists; the id is still created by
// the next get_or_create_identity.
Result<> WorkspaceManager::set_handle(const std::string& handle) {
  QV_TRY_VOID(pool_.execute(
      "INSERT INTO identity (key, value) VALUES ('handle', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      {handle}));
  return {};
}

Result<std::vector<FriendRecord>> WorkspaceManager::list_friends() {
  QV_TRY(auto rows, pool_.fetch_all("SELECT id, handle, friend_status, presence, agent_count, last_seen, added_at "
                                    "FROM friends ORDER BY added_at ASC"));
  std::vector<FriendRecord> friends;
  friends.reserve(rows.size());
  for (const auto& row : rows) {
    // Columns are read by their index in the SELECT above, so the two lists must change together.
    // last_seen may be NULL and is read as an optional.
    friends.push_back(FriendRecord{row.text(0), row.text(1), row.text(2), row.text(3), row.integer(4),
                                   row.optional_integer(5), row.integer(6)});
  }
  return friends;
}

Result<FriendRecord> WorkspaceManager::add_friend(const std::string& handle) {
  FriendRecord added{new_uuid_v4(), handle, "pending_out", "offline", 0, std::nullopt, unix_seconds_now()};
  QV_TRY_VOID(pool_.execute(
      "INSERT INTO friends (id, handle, friend_status, presence, agent_count, added_at) VALUES (?, ?, ?, ?, ?, ?)",
      {added.id, added.handle, added.friend_status, added.presence, added.agent_count, added.added_at}));
  return added;
}

Result<> WorkspaceManager::remove_friend(const std::string& friend_id) {
  QV_TRY_VOID(pool_.execute("DELETE FROM friends WHERE id = ?", {friend_id}));
  return {};
}

}  // namespace core
