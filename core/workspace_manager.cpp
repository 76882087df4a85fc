/*
 * Runs the workspace, saved-state and agent statements of WorkspaceManager against the pool it
 * borrows. Each method binds its values, passes a failed statement's error straight to the caller
 * and builds its result from rows or from the values it has just written. Saving a state goes
 * through two gates first: a size and syntax check that needs no database, then a lookup of the
 * workspace row. Only the reordering groups its statements in a transaction; elsewhere each
 * statement takes effect by itself.
 */
#include "core/workspace_manager.h"

#include "core/store_clock.h"
#include "core/uuid.h"

namespace core {

namespace {

using sqlite::Row;

// Expects the columns id, name, repo_path, branch, created_at in exactly this order, because they
// are read by index.
WorkspaceInfo workspace_from(const Row& row) {
  return WorkspaceInfo{row.text(0), row.text(1), row.text(2), row.text(3), row.integer(4)};
}

// Checks syntax only: building a document of up to 4 MB just to throw it away would double the cost.
class SyntaxCheck : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Returning true tells the parser to go on. These callbacks drop what they are given, so only
  // parse_error can stop the parse.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Called at the first syntax error. Returning false makes sax_parse answer false, and the text
  // kept in message explains why.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    // The library prefixes its own error id ("[json.exception.parse_error.101] "); the rest names the
    // line and column, which is what a reader needs.
    std::string_view text = error.what();
    if (auto end = text.find("] "); text.starts_with("[json.exception.") && end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
    // Copied, because the view points into the exception, which belongs to the parser.
    message = std::string(text);
    return false;
  }

  std::string message;
};

}  // namespace

// The size is compared first, so an oversized text is never parsed. The limit itself passes:
// 4,194,304 bytes are accepted and one more is refused.
Result<> validate_workspace_state(std::string_view state_json) {
  if (state_json.size() > kMaxWorkspaceStateBytes) return fail("workspace state too large (max 4 MB)");
  SyntaxCheck check;
  if (!nlohmann::json::sax_parse(state_json, &check)) return fail("invalid workspace state JSON: " + check.message);
  return {};
}

Result<std::vector<WorkspaceInfo>> WorkspaceManager::list() {
  QV_TRY(auto rows,
         pool_.fetch_all("SELECT id, name, repo_path, branch, created_at FROM workspaces ORDER BY position, created_at"));
  std::vector<WorkspaceInfo> workspaces;
  workspaces.reserve(rows.size());
  for (const Row& row : rows) workspaces.push_back(workspace_from(row));
  return workspaces;
}

Result<WorkspaceInfo> WorkspaceManager::create(const std::string& name, const std::string& repo_path,
                                               const std::optional<std::string>& branch) {
  // value_or replaces only a missing branch, so an empty string is stored as it is. The position
  // comes from the query below: an empty table gives -1 + 1 = 0, and positions 0 and 5 give 6.
  WorkspaceInfo workspace{new_uuid_v4(), name, repo_path, branch.value_or("main"), unix_seconds_now()};
  // Read and insert are separate statements: two creations at once may share a position, and the
  // listing then orders them by creation time.
  QV_TRY(Row next, pool_.fetch_one("SELECT COALESCE(MAX(position), -1) + 1 FROM workspaces"));
  QV_TRY_VOID(pool_.execute(
      "INSERT INTO workspaces (id, name, repo_path, branch, created_at, position) VALUES (?, ?, ?, ?, ?, ?)",
      {workspace.id, workspace.name, workspace.repo_path, workspace.branch, workspace.created_at, next.integer(0)}));
  return workspace;
}

Result<> WorkspaceManager::rename(const std::string& workspace_id, const std::string& name) {
  QV_TRY_VOID(pool_.execute("UPDATE workspaces SET name = ? WHERE id = ?", {name, workspace_id}));
  return {};
}

Result<> WorkspaceManager::reorder(const std::vector<std::string>& workspace_ids) {
  QV_TRY(Transaction transaction, pool_.begin());
  for (std::size_t index = 0; index < workspace_ids.size(); ++index) {
    // Runs on the transaction's own connection; through pool_ the update would not belong to the
    // transaction. Workspaces left out of the list keep their old positions and may tie with new
    // ones.
    QV_TRY_VOID(transaction.connection().execute("UPDATE workspaces SET position = ? WHERE id = ?",
                                                 {static_cast<std::int64_t>(index), workspace_ids[index]}));
  }
  return transaction.commit();
}

Result<> WorkspaceManager::delete_workspace(const std::string& workspace_id) {
  // A failure here returns before the workspace row is touched, so the workspace is still listed
  // and the call can be repeated.
  QV_TRY_VOID(pool_.execute("DELETE FROM pane_buffers WHERE workspace_id = ?", {workspace_id}));
  QV_TRY_VOID(pool_.execute("DELETE FROM workspaces WHERE id = ?", {workspace_id}));
  return {};
}

Result<std::optional<std::string>> WorkspaceManager::load_state(const std::string& workspace_id) {
  QV_TRY(auto row, pool_.fetch_optional("SELECT state_json FROM workspace_state WHERE workspace_id = ?", {workspace_id}));
  // No saved state is a success with an empty optional, and an unknown workspace id looks the same
  // here.
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(row->text(0));
}

Result<> WorkspaceManager::save_state(const std::string& workspace_id, std::string_view state_json) {
  // The text is checked before the workspace, so a bad text for an unknown id reports the text's
  // error.
  QV_TRY_VOID(validate_workspace_state(state_json));
  QV_TRY_VOID(require_workspace(workspace_id));
  QV_TRY_VOID(pool_.execute(
      "INSERT INTO workspace_state (workspace_id, state_json, updated_at) VALUES (?, ?, ?) "
      "ON CONFLICT(workspace_id) DO UPDATE SET state_json = excluded.state_json, updated_at = excluded.updated_at",
      {workspace_id, std::string(state_json), unix_seconds_now()}));
  return {};
}

Result<> WorkspaceManager::require_workspace(const std::string& workspace_id) {
  QV_TRY(auto row, pool_.fetch_optional("SELECT 1 FROM workspaces WHERE id = ?", {workspace_id}));
  if (!row) return fail("workspace not found", ErrorKind::not_found);
  return {};
}

Result<Agent> WorkspaceManager::register_agent(const std::string& workspace_id, const std::string& kind) {
  Agent agent{new_uuid_v4(), workspace_id, std::nullopt, kind, AgentStatus::idle, unix_seconds_now()};
  // There is no require_workspace call here: for an unknown workspace the foreign key refuses the
  // row, and the caller gets the engine's message.
  QV_TRY_VOID(pool_.execute(
      "INSERT INTO agents (id, workspace_id, kind, status, last_status_at) VALUES (?, ?, ?, ?, ?)",
      {agent.id, agent.workspace_id, agent.kind, std::string(to_string(agent.status)), agent.last_status_at}));
  return agent;
}

}  // namespace core
