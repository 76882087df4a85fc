/*
 * Runs WorkspaceManager against a real database file in a temporary folder, opened anew for each
 * test. Tests reach the store by two routes: the manager's own methods, and raw SQL on the same
 * pool, which sets up rows the methods would not write and reads back what they stored. Many tests
 * walk a table of cases, and where the cases share one database their order matters, since each
 * starts from what the earlier ones left. Unknown ids, refused input and failing statements are
 * covered beside the ordinary path, usually with a check that the stored rows did not change.
 */
#include "core/workspace_manager.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "core/store_clock.h"
#include "core/store_test_support.h"

namespace core {
namespace {

class WorkspaceManagerTest : public ::testing::Test {
 protected:
  // EXPECT is used because a fatal ASSERT contains a return statement, which a constructor does
  // not allow.
  WorkspaceManagerTest() {
    auto opened = db::init_pool(dir_ / "quorvane.db");
    EXPECT_TRUE(opened) << opened.error().message;
    pool_ = std::move(opened).value();
  }

  // A workspace row with a chosen creation time and position, as an older build or a reorder leaves them.
  void insert_workspace(const std::string& id, std::int64_t created_at, std::int64_t position) {
    // A failed ASSERT here leaves only this helper; the calling test runs on and fails at its end.
    ASSERT_TRUE(pool_->execute(
        "INSERT INTO workspaces (id, name, repo_path, branch, created_at, position) VALUES (?, ?, '/r', 'main', ?, ?)",
        {id, "name-" + id, created_at, position}));
  }

  // Goes through list(), so the ids come back in the order a caller of the manager would see.
  std::vector<std::string> listed_ids() {
    auto workspaces = store().list();
    EXPECT_TRUE(workspaces) << workspaces.error().message;
    std::vector<std::string> ids;
    for (const auto& workspace : *workspaces) ids.push_back(workspace.id);
    return ids;
  }

  // The statement must answer one row with a number in its first column. A failed query gives -1,
  // which no row count can equal.
  std::int64_t count(const std::string& sql, const sqlite::Params& params = {}) {
    auto row = pool_->fetch_one(sql, params);
    EXPECT_TRUE(row) << row.error().message;
    return row ? row->integer(0) : -1;
  }

  // A fresh manager for each call is enough because it holds only a reference to the pool; all
  // state that lasts between calls is in the database.
  WorkspaceManager store() { return WorkspaceManager(*pool_); }

  // Declared before pool_ because the constructor opens the database inside it. Members are
  // destroyed in reverse order, so the fixture lets go of the pool before the folder is removed.
  testing::TempDir dir_;
  std::shared_ptr<StorePool> pool_;
};

// The third group must start with 4, the version, and the fourth with 8, 9, a or b, the variant.
// Upper-case digits do not match.
bool is_uuid_v4(const std::string& text) {
  static const std::regex pattern("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(text, pattern);
}

TEST_F(WorkspaceManagerTest, CreateKeepsWhatItIsGivenAndAppendsToTheOrder) {
  EXPECT_TRUE(listed_ids().empty());
  const std::string long_name(10'000, 'n');
  // The bytes FF and FE never occur in UTF-8, so this path shows that texts are stored byte for
  // byte, without conversion.
  const std::string not_utf8 = "repo-\xff\xfe";
  struct Case {
    std::string name;
    std::string repo_path;
    std::optional<std::string> branch;
    std::string stored_branch;
    std::int64_t position;
  };
  // The expected positions follow from the order of creation in an empty table, so a case inserted
  // in the middle shifts those after it. The third case sets an empty branch against the missing
  // one of the first.
  const std::vector<Case> cases = {
      {"first", "/repo", std::nullopt, "main", 0},
      {"second", "/repo", std::string("feature/x"), "feature/x", 1},
      {"", "", std::string(""), "", 2},
      {long_name, "/does/not/exist", std::nullopt, "main", 3},
      {"first", not_utf8, std::nullopt, "main", 4},  // duplicate names are fine
  };
  const std::int64_t before = unix_seconds_now();
  std::set<std::string> ids;
  for (const Case& c : cases) {
    auto created = store().create(c.name, c.repo_path, c.branch);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_TRUE(is_uuid_v4(created->id)) << created->id;
    // insert answers false for an id already in the set, so this fails on any repeated id.
    EXPECT_TRUE(ids.insert(created->id).second);
    EXPECT_EQ(created->name, c.name);
    EXPECT_EQ(created->repo_path, c.repo_path);
    EXPECT_EQ(created->branch, c.stored_branch);
    // The clock counts whole seconds, so both bounds are inclusive: a creation within the same
    // second as the reading before it is equal to it.
    EXPECT_GE(created->created_at, before);
    EXPECT_LE(created->created_at, unix_seconds_now());
    // The row is read with raw SQL because the returned record is built from the arguments and
    // would look right even if other values had been stored.
    auto stored = pool_->fetch_one("SELECT name, repo_path, branch, created_at, position FROM workspaces WHERE id = ?",
                                   {created->id});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text(0), c.name);
    EXPECT_EQ(stored->text(1), c.repo_path);
    EXPECT_EQ(stored->text(2), c.stored_branch);
    EXPECT_EQ(stored->integer(3), created->created_at);
    EXPECT_EQ(stored->integer(4), c.position);
  }
  EXPECT_EQ(listed_ids().size(), cases.size());
}

// With positions 0 and 5 the next one is 6. Counting the rows would give 2 and put the new
// workspace ahead of b.
TEST_F(WorkspaceManagerTest, NextPositionIsOneMoreThanTheHighest) {
  insert_workspace("a", 100, 0);
  insert_workspace("b", 101, 5);
  auto created = store().create("c", "/r", std::nullopt);
  ASSERT_TRUE(created);
  EXPECT_EQ(count("SELECT position FROM workspaces WHERE id = ?", {created->id}), 6);
}

// Rows go in out of order on purpose. Position 0 holds the rows created at 200 and 300, so 200
// comes first; the row created at 100 is the oldest but comes last because its position is 1.
TEST_F(WorkspaceManagerTest, ListOrdersByPositionThenCreation) {
  insert_workspace("late-first", 300, 0);
  insert_workspace("early-second", 100, 1);
  insert_workspace("early-first", 200, 0);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"early-first", "late-first", "early-second"}));
}

TEST_F(WorkspaceManagerTest, ReorderSetsPositionsInListOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> ids;
    std::vector<std::string> listed;
  };
  // c was created first, then a, then b; all start at the positions their creation gave them.
  const std::vector<Case> cases = {
      {"every id in a new order", {"b", "c", "a"}, {"b", "c", "a"}},
      // b and c tie at 0 and creation time settles it; a (1) follows.
      {"partial list ties with a workspace left out", {"b", "a"}, {"c", "b", "a"}},
      {"unknown ids change nothing", {"nope", "also-nope"}, {"c", "a", "b"}},
      {"empty list", {}, {"c", "a", "b"}},
  };
  // Every case starts again from c, a, b at positions 0, 1, 2, so no case depends on what the one
  // before it moved.
  for (const Case& c : cases) {
    ASSERT_TRUE(pool_->execute("DELETE FROM workspaces"));
    insert_workspace("c", 100, 0);
    insert_workspace("a", 200, 1);
    insert_workspace("b", 300, 2);
    auto reordered = store().reorder(c.ids);
    ASSERT_TRUE(reordered) << c.name << ": " << reordered.error().message;
    EXPECT_EQ(listed_ids(), c.listed) << c.name;
  }
}

// By the time the third update is refused, b has been set to 0 and a to 1 inside the transaction.
// Had those two stayed, the listing would start with b; the old order shows that they were undone.
TEST_F(WorkspaceManagerTest, FailingReorderChangesNoPosition) {
  insert_workspace("a", 100, 0);
  insert_workspace("b", 200, 1);
  insert_workspace("locked", 300, 2);
  // The trigger fires only when a position is updated on the row with id "locked", so the insert
  // above and updates of other rows pass. ABORT undoes just the failing statement; undoing the
  // earlier ones is left to the transaction.
  ASSERT_TRUE(pool_->execute(
      "CREATE TRIGGER refuse_locked BEFORE UPDATE OF position ON workspaces WHEN NEW.id = 'locked' "
      "BEGIN SELECT RAISE(ABORT, 'position of locked is fixed'); END"));
  auto reordered = store().reorder({"b", "a", "locked"});
  ASSERT_FALSE(reordered);
  // The trigger's own text arrives unchanged, so callers see the engine's message with nothing
  // added.
  EXPECT_EQ(reordered.error().message, "position of locked is fixed");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"a", "b", "locked"}));
  EXPECT_EQ(pool_->open_connections(), 1u);  // the connection went back, its transaction rolled back
  // This list leaves out "locked", so the trigger stays quiet and the commit can succeed.
  EXPECT_TRUE(store().reorder({"b", "a"}));  // and the store is not left locked
}

TEST_F(WorkspaceManagerTest, RenameAcceptsAnyNameAndIgnoresUnknownIds) {
  insert_workspace("a", 100, 0);
  // The names cover an empty text, a long one, a UTF-8 lead byte without its continuation, and SQL
  // syntax. Each must come back unchanged, the last because a bound value is never parsed as SQL.
  for (const std::string& name : {std::string(""), std::string(10'000, 'x'), std::string("\xc3\x28 bad utf-8"),
                                  std::string("'; DROP TABLE workspaces; --")}) {
    ASSERT_TRUE(store().rename("a", name));
    EXPECT_EQ(pool_->fetch_one("SELECT name FROM workspaces WHERE id = 'a'")->text(0), name);
  }
  ASSERT_TRUE(store().rename("missing", "other"));
  // The whole string is compared with the ids as one value. If it were pasted into the statement,
  // the OR would match every row and the count below would not be 0.
  ASSERT_TRUE(store().rename("a' OR '1'='1", "other"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE name = 'other'"), 0);
}

TEST_F(WorkspaceManagerTest, DeleteCascadesToAgentsAndStateAndRemovesPaneBuffersOnly) {
  insert_workspace("w", 100, 0);
  insert_workspace("other", 200, 1);
  // Both workspaces get one row in each table, so the rows of "other" show that deleting "w" stays
  // within its own id.
  for (const char* workspace : {"w", "other"}) {
    ASSERT_TRUE(store().register_agent(workspace, "claude"));
    ASSERT_TRUE(store().save_state(workspace, "{}"));
    ASSERT_TRUE(store().save_pane_buffer(std::string("pane-") + workspace, workspace, {1, 2, 3}, 100));
    ASSERT_TRUE(store().mark_workspace_secure(workspace));
    ASSERT_TRUE(pool_->execute(
        "INSERT INTO prompt_queue_items (id, text, workspace_id, created_at) VALUES (?, 'p', ?, 1)",
        {std::string("item-") + workspace, std::string(workspace)}));
  }
  ASSERT_TRUE(store().delete_workspace("w"));
  // An unknown id succeeds without deleting anything, which the row counts below also confirm.
  ASSERT_TRUE(store().delete_workspace("no-such-workspace"));

  struct Expectation {
    const char* table;
    std::int64_t rows_of_w;
  };
  // Agents and saved state go with the workspace row, and pane output is deleted by the method
  // itself. The security flag and the queue item outlast the workspace, so their count stays 1.
  for (const Expectation& e : {Expectation{"workspaces", 0}, Expectation{"agents", 0}, Expectation{"workspace_state", 0},
                               Expectation{"pane_buffers", 0}, Expectation{"workspace_security", 1},
                               Expectation{"prompt_queue_items", 1}}) {
    // The workspaces table holds the id in its own id column; the other tables refer to it as
    // workspace_id.
    const std::string column = std::string(e.table) == "workspaces" ? "id" : "workspace_id";
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + std::string(e.table) + " WHERE " + column + " = 'w'"), e.rows_of_w)
        << e.table;
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + std::string(e.table) + " WHERE " + column + " = 'other'"), 1) << e.table;
  }
}

TEST_F(WorkspaceManagerTest, SavedStateIsCheckedThenStoredExactly) {
  insert_workspace("w", 100, 0);
  // The two quotes count towards the size: 4,194,302 letters and 2 quotes make exactly 4,194,304
  // bytes. One letter more gives the text that must be refused.
  const std::string at_limit = "\"" + std::string(kMaxWorkspaceStateBytes - 2, 'a') + "\"";
  const std::string over_limit = "\"" + std::string(kMaxWorkspaceStateBytes - 1, 'a') + "\"";
  ASSERT_EQ(at_limit.size(), 4'194'304u);
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> error_prefix;  // none: saved
  };
  // Columns count from 1 and name where parsing failed: "{" ends before column 2, and in "{} x"
  // the x stands at column 4. Where the prefix stops earlier, the rest of the library's message is
  // left open.
  const std::vector<Case> cases = {
      {"object", R"({"tabs": [1, 2], "name": "x"})", std::nullopt},
      {"null", "null", std::nullopt},
      {"number", "42", std::nullopt},
      {"white space kept", "  {\n  \"a\" : 1 }\n", std::nullopt},
      {"exactly 4 MB", at_limit, std::nullopt},
      {"one byte over", over_limit, "workspace state too large (max 4 MB)"},
      {"lone brace", "{", "invalid workspace state JSON: parse error at line 1, column 2"},
      {"trailing garbage", "{} x", "invalid workspace state JSON: parse error at line 1, column 4"},
      {"second line", "{\n\"a\": tru }", "invalid workspace state JSON: parse error at line 2, column"},
      {"empty", "", "invalid workspace state JSON: "},
      {"not utf-8", "\"\xff\"", "invalid workspace state JSON: "},
  };
  std::string last_saved;
  // Before the first save there is no state, which is an empty optional and not an empty text.
  ASSERT_EQ(store().load_state("w").value(), std::nullopt);
  for (const Case& c : cases) {
    auto saved = store().save_state("w", c.text);
    if (c.error_prefix) {
      ASSERT_FALSE(saved) << c.name;
      EXPECT_TRUE(saved.error().message.starts_with(*c.error_prefix)) << c.name << ": " << saved.error().message;
    } else {
      ASSERT_TRUE(saved) << c.name << ": " << saved.error().message;
      last_saved = c.text;
    }
    // A refused text leaves the earlier state as it was.
    EXPECT_EQ(store().load_state("w").value(), last_saved) << c.name;
  }
  // Five texts were accepted for the same workspace, yet one row remains, because each save
  // replaces the one before.
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_state"), 1);
}

// The two methods refuse in different ways: save_state looks the workspace up and gives its own
// message, while register_agent relies on the foreign key and passes on the engine's.
TEST_F(WorkspaceManagerTest, RowsForUnknownWorkspacesAreRefused) {
  auto saved = store().save_state("no-such-workspace", "{}");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "workspace not found");
  auto agent = store().register_agent("no-such-workspace", "claude");
  ASSERT_FALSE(agent);
  EXPECT_EQ(agent.error().message, "FOREIGN KEY constraint failed");
  // Both counts must be 0. A failed query would give -1 and so could not pass as an empty table
  // unless the other count made up for it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM agents") + count("SELECT COUNT(*) FROM workspace_state"), 0);
}

TEST_F(WorkspaceManagerTest, RegisterAgentWritesAnIdleRowOfItsOwn) {
  insert_workspace("w", 100, 0);
  auto agent = store().register_agent("w", "codex");
  ASSERT_TRUE(agent) << agent.error().message;
  EXPECT_TRUE(is_uuid_v4(agent->id));
  EXPECT_EQ(agent->status, AgentStatus::idle);
  EXPECT_FALSE(agent->parent_agent_id);
  auto row = pool_->fetch_one("SELECT workspace_id, parent_agent_id, kind, status, last_status_at FROM agents WHERE id = ?",
                              {agent->id});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text(0), "w");
  // A new agent has no parent, and the column must hold NULL, not an empty text.
  EXPECT_TRUE(row->is_null(1));
  EXPECT_EQ(row->text(2), "codex");
  // The status is stored as a word, so this pins the spelling that to_string gives for
  // AgentStatus::idle.
  EXPECT_EQ(row->text(3), "idle");
  EXPECT_EQ(row->integer(4), agent->last_status_at);
}

TEST_F(WorkspaceManagerTest, IdentityIsCreatedOnceAndItsHandleSetByTheSetter) {
  auto first = store().get_or_create_identity();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(is_uuid_v4(first->id));
  EXPECT_EQ(first->handle, "");
  // The first call also writes an empty handle row, which the empty handle in its result would not
  // show.
  EXPECT_EQ(count("SELECT COUNT(*) FROM identity WHERE key = 'handle' AND value = ''"), 1);
  EXPECT_EQ(store().get_or_create_identity()->id, first->id);

  // Handles are neither trimmed nor changed in case, and an empty one replaces the handle before
  // it. The id must stay the same through every change.
  for (const std::string& handle : {std::string("  @Mixed Case "), std::string(""), std::string("ada")}) {
    ASSERT_TRUE(store().set_handle(handle));
    auto again = store().get_or_create_identity();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, first->id);
    EXPECT_EQ(again->handle, handle);
  }
  // One id row and one handle row, however often the handle was set.
  EXPECT_EQ(count("SELECT COUNT(*) FROM identity"), 2);
}

// The existing id row takes the early path, which answers an empty handle without creating its
// row, so the count stays 1.
TEST_F(WorkspaceManagerTest, IdentityWithoutAHandleRowReadsEmptyAndWritesNothing) {
  ASSERT_TRUE(pool_->execute("INSERT INTO identity (key, value) VALUES ('id', 'kept-id')"));
  auto identity = store().get_or_create_identity();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->id, "kept-id");
  EXPECT_EQ(identity->handle, "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM identity"), 1);
}

TEST_F(WorkspaceManagerTest, AHandleSetBeforeTheFirstReadIsKeptWhenTheIdentityIsCreated) {
  // Leaves a handle row without an id row, so the next call creates the id and its INSERT OR
  // IGNORE must leave "ada" alone.
  ASSERT_TRUE(store().set_handle("ada"));
  auto identity = store().get_or_create_identity();
  ASSERT_TRUE(identity) << identity.error().message;
  EXPECT_TRUE(is_uuid_v4(identity->id));
  EXPECT_EQ(identity->handle, "ada");
  EXPECT_EQ(store().get_or_create_identity()->id, identity->id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM identity"), 2);
}

TEST_F(WorkspaceManagerTest, FriendsAreAddedListedByAgeAndRemoved) {
  // Written with raw SQL because add_friend takes the current time and starts every friend offline
  // and without last_seen. An added_at of 10 puts this row before the two added below.
  ASSERT_TRUE(pool_->execute(
      "INSERT INTO friends (id, handle, friend_status, presence, agent_count, last_seen, added_at) "
      "VALUES ('old', 'grace', 'accepted', 'online', 3, 50, 10)"));
  auto first = store().add_friend("ada");
  auto second = store().add_friend("ada");  // the same handle twice makes two rows
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->id, second->id);
  EXPECT_TRUE(is_uuid_v4(first->id));
  EXPECT_EQ(first->friend_status, "pending_out");
  EXPECT_EQ(first->presence, "offline");
  EXPECT_EQ(first->agent_count, 0);
  EXPECT_FALSE(first->last_seen);

  auto friends = store().list_friends();
  ASSERT_TRUE(friends);
  ASSERT_EQ(friends->size(), 3u);
  // Only the first place is checked by id: the two new friends may share the same second, and then
  // added_at does not settle their order.
  EXPECT_EQ((*friends)[0].id, "old");
  EXPECT_EQ((*friends)[0].last_seen, 50);
  EXPECT_EQ((*friends)[0].agent_count, 3);

  ASSERT_TRUE(store().remove_friend(first->id));
  // Removing an unknown friend succeeds and removes nothing, so two of the three rows remain.
  ASSERT_TRUE(store().remove_friend("no-such-friend"));
  EXPECT_EQ(store().list_friends()->size(), 2u);
}

TEST_F(WorkspaceManagerTest, QueueRowsMoveFromQueuedToLaunchedOnce) {
  // The item with the later time is added first, so a listing in order of insertion would fail the
  // check below.
  ASSERT_TRUE(store().queue_add("later", "second", "[]", 200));
  ASSERT_TRUE(store().queue_add("item", "fix the build", "[\"img-1.png\"]", 100));
  auto item = store().queue_get("item");
  // The first test is for a successful query, the second for a row found; a missing id is a
  // success holding an empty optional.
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->status, "queued");
  EXPECT_EQ((*item)->image_paths, "[\"img-1.png\"]");
  EXPECT_FALSE((*item)->workspace_id || (*item)->agent_id || (*item)->target_label || (*item)->launched_at);
  EXPECT_EQ(store().queue_get("missing").value(), std::nullopt);

  auto listed = store().queue_list();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "item");  // oldest first

  ASSERT_TRUE(store().queue_update_text("item", "fix the tests"));
  EXPECT_EQ(store().queue_mark_launched("item", "w", "pane-1", "main · claude", 300).value(), true);
  // The row is no longer queued, so the second launch answers false and writes nothing. The checks
  // below find workspace w, pane-1 and time 300 from the first launch, not the values given here.
  EXPECT_EQ(store().queue_mark_launched("item", "w2", "pane-2", "other · codex", 400).value(), false);
  // Both calls succeed without changing a row: one item is already launched, the other does not
  // exist. Success therefore does not tell a caller that the text was updated.
  ASSERT_TRUE(store().queue_update_text("item", "too late"));
  ASSERT_TRUE(store().queue_update_text("missing", "x"));
  auto launched = store().queue_get("item").value();
  ASSERT_TRUE(launched);
  EXPECT_EQ(launched->text, "fix the tests");
  EXPECT_EQ(launched->status, "launched");
  EXPECT_EQ(launched->workspace_id, "w");
  EXPECT_EQ(launched->agent_id, "pane-1");
  EXPECT_EQ(launched->target_label, "main · claude");
  EXPECT_EQ(launched->launched_at, 300);

  ASSERT_TRUE(store().queue_delete("item"));
  ASSERT_TRUE(store().queue_delete("missing"));
  EXPECT_EQ(store().queue_list()->size(), 1u);
}

TEST_F(WorkspaceManagerTest, PaneBuffersAreReplacedReadAndPurgedByAge) {
  // 131,072 bytes, all above 7F, so shortening or treating them as text would show in the
  // comparison.
  const sqlite::Blob big(131072, 0xAB);
  ASSERT_TRUE(store().save_pane_buffer("p", "w1", {1, 2}, 100));
  ASSERT_TRUE(store().save_pane_buffer("p", "w2", big, 200));  // replaces data, time and workspace
  EXPECT_EQ(store().load_pane_buffer("p").value(), big);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pane_buffers WHERE workspace_id = 'w2' AND updated_at = 200"), 1);
  EXPECT_EQ(store().load_pane_buffer("never").value(), std::nullopt);

  // A fixed time keeps the test independent of the clock, since the caller passes the limit.
  // Fourteen days are 1,209,600 seconds, so the limit is 8,790,400: the row written then stays and
  // the one written at 8,790,399 goes.
  const std::int64_t now = 10'000'000;
  ASSERT_TRUE(store().save_pane_buffer("exactly-14-days", "w", {1}, now - kPaneBufferRetentionSeconds));
  ASSERT_TRUE(store().save_pane_buffer("one-second-older", "w", {1}, now - kPaneBufferRetentionSeconds - 1));
  ASSERT_TRUE(store().purge_pane_buffers(now - kPaneBufferRetentionSeconds));
  EXPECT_TRUE(store().load_pane_buffer("exactly-14-days").value());
  EXPECT_FALSE(store().load_pane_buffer("one-second-older").value());

  ASSERT_TRUE(store().delete_pane_buffer("p"));
  // Deleting the output of a pane that never saved any is a success.
  ASSERT_TRUE(store().delete_pane_buffer("never"));
  EXPECT_FALSE(store().load_pane_buffer("p").value());

  // Puts an integer where bytes belong. Loading must answer an error naming the pane, not an empty
  // optional, which would read as no saved output.
  ASSERT_TRUE(pool_->execute("INSERT INTO pane_buffers (pane_id, workspace_id, data, updated_at) VALUES ('n', 'w', 7, 1)"));
  auto number = store().load_pane_buffer("n");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message, "saved output of pane n is not stored as bytes");
}

TEST_F(WorkspaceManagerTest, SecureModeIsStickyPerWorkspace) {
  EXPECT_EQ(store().is_workspace_secure("w").value(), false);
  ASSERT_TRUE(store().mark_workspace_secure("w"));
  // Marking again succeeds and leaves the workspace secure, so callers need not check first.
  ASSERT_TRUE(store().mark_workspace_secure("w"));
  EXPECT_EQ(store().is_workspace_secure("w").value(), true);
  EXPECT_EQ(store().is_workspace_secure("other").value(), false);
  // This row names only the workspace and leaves its flag at the column's default. It must read as
  // not secure, so the flag's value decides and not the mere presence of a row.
  ASSERT_TRUE(pool_->execute("INSERT INTO workspace_security (workspace_id) VALUES ('default-zero')"));
  EXPECT_EQ(store().is_workspace_secure("default-zero").value(), false);
}

}  // namespace
}  // namespace core
