/*
 * Exercises the workspace and identity commands against a real store, and checks that saved states
 * survive both concurrent use and a killed process. The fixture tests send calls through the
 * dispatcher and compare answers or error texts, while the thread test calls the handlers
 * directly. The crash test forks a child that reports each successful save over a pipe, kills it,
 * then reopens the database and looks for every reported state.
 */
#include "desktop/workspaces/workspace_commands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/store.h"
#include "core/store_test_support.h"
#include "desktop/identity/identity_commands.h"
#include "desktop/dispatch/dispatch_test_support.h"
#include "desktop/app/init_state.h"

namespace desktop {
namespace {

using namespace std::chrono_literals;

// Real store in a temp data directory, real dispatcher and runtime: calls go the way the page makes them.
class StoreCommandsTest : public ::testing::Test {
 protected:
  // Each test gets its own store, since gtest builds a new fixture for each one. The checks here
  // are EXPECT because gtest's ASSERT macros return from the function, which a constructor does
  // not allow.
  StoreCommandsTest() : runtime_(2, 2) {
    auto state = init_state_in(dir_.path());
    EXPECT_TRUE(state) << state.error().message;
    state_ = std::move(state).value();
    register_workspace_commands(registry_);
    register_identity_commands(registry_);
  }

  // Blocks until the responder has an answer, so asynchronous commands can be written as plain
  // sequential steps. The responder is shared with the invocation and holds either a value or an
  // error afterwards.
  std::shared_ptr<testing::RecordingResponder> call(const std::string& command, Json args = Json::object()) {
    auto answer = std::make_shared<testing::RecordingResponder>();
    Dispatcher dispatcher(registry_, runtime_, state_);
    EXPECT_TRUE(dispatcher.dispatch(platform::Invocation{command, std::move(args), "main", nullptr, answer, {}}))
        << command;
    answer->wait();
    return answer;
  }

  // The answer's value; fails the test when the call was rejected.
  Json ok(const std::string& command, Json args = Json::object()) {
    auto answer = call(command, std::move(args));
    EXPECT_FALSE(answer->error) << command << ": " << answer->error.value_or("");
    // The placeholder keeps a rejected call from dereferencing an empty optional; the test has
    // already been marked as failed by then.
    return answer->value.value_or(Json("<rejected>"));
  }

  // The reverse of `ok`: an unexpected success fails the test and gives an empty string, which
  // cannot match a non-empty expected prefix.
  std::string rejected(const std::string& command, Json args) {
    auto answer = call(command, std::move(args));
    EXPECT_TRUE(answer->error) << command << " answered " << answer->value.value_or(Json()).dump();
    return answer->error.value_or("");
  }

  // An absolute folder that exists: the test's data directory serves as the repository.
  std::string repo() const { return dir_.path().string(); }

  // Keeps the order of the listing, so comparing the vector checks sorting as well as content.
  std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    for (const auto& workspace : ok("list_workspaces")) names.push_back(workspace["name"]);
    return names;
  }

  // Members are destroyed in reverse order, so the state and the runtime are released before the
  // temporary folder they work in. Keep the folder first.
  core::testing::TempDir dir_;
  Runtime runtime_;
  std::shared_ptr<AppState> state_;
  CommandRegistry registry_;
};

TEST_F(StoreCommandsTest, WorkspaceRoadFromCreateToDelete) {
  EXPECT_EQ(ok("list_workspaces"), Json::array());

  const Json first = ok("create_workspace", {{"name", "api"}, {"repoPath", repo()}});
  ASSERT_TRUE(first.is_object());
  // The five fields are id, name, repo_path, branch and created_at; the count catches an extra one
  // slipping into the answer.
  EXPECT_EQ(first.size(), 5u);
  EXPECT_EQ(first["name"], "api");
  EXPECT_EQ(first["repo_path"], repo());
  EXPECT_EQ(first["branch"], "main");
  EXPECT_TRUE(first["created_at"].is_number_integer());
  // 36 characters is the length of a UUID in its hyphenated text form.
  EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
  // A null branch behaves like an omitted one and becomes "main", while the empty string sent for
  // the third workspace is a value and is kept.
  const Json second = ok("create_workspace", {{"name", "web"}, {"repoPath", repo()}, {"branch", nullptr}});
  EXPECT_EQ(second["branch"], "main");
  const Json third = ok("create_workspace", {{"name", "docs"}, {"repoPath", repo()}, {"branch", ""}});
  EXPECT_EQ(third["branch"], "");
  EXPECT_EQ(ok("list_workspaces")[0], first);
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"api", "web", "docs"}));

  EXPECT_EQ(ok("rename_workspace", {{"workspaceId", second["id"]}, {"name", "frontend"}}), Json(nullptr));
  // An unknown id is not an error for rename: the call answers null and the listing below shows no
  // added name.
  EXPECT_EQ(ok("rename_workspace", {{"workspaceId", "no-such-id"}, {"name", "x"}}), Json(nullptr));
  // The ids are sent as third, first, second, so the names must list as docs, api, frontend, the
  // last being the renamed "web".
  EXPECT_EQ(ok("reorder_workspaces", {{"ids", {third["id"], first["id"], second["id"]}}}), Json(nullptr));
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"docs", "api", "frontend"}));

  EXPECT_EQ(ok("restore_workspace", {{"workspaceId", first["id"]}}), Json(nullptr));
  // The double space after the comma is deliberate: it would vanish if the state were parsed and
  // written out again, so the comparison shows the text comes back exactly as saved.
  const std::string state_text = "{\"tabs\":[{\"id\":\"t1\"}],  \"currentTab\":\"t1\"}";
  EXPECT_EQ(ok("save_workspace_state", {{"workspaceId", first["id"]}, {"stateJson", state_text}}), Json(nullptr));
  EXPECT_EQ(ok("restore_workspace", {{"workspaceId", first["id"]}}), Json(state_text));
  // A state need not be an object. The bare number replaces the earlier state and is still
  // answered as text.
  EXPECT_EQ(ok("save_workspace_state", {{"workspaceId", first["id"]}, {"stateJson", "42"}}), Json(nullptr));
  EXPECT_EQ(ok("restore_workspace", {{"workspaceId", first["id"]}}), Json("42"));

  EXPECT_EQ(ok("delete_workspace", {{"workspaceId", first["id"]}}), Json(nullptr));
  EXPECT_EQ(ok("delete_workspace", {{"workspaceId", "no-such-id"}}), Json(nullptr));
  // Once the workspace is deleted its saved state is gone too, so restoring answers null as if
  // nothing had been saved.
  EXPECT_EQ(ok("restore_workspace", {{"workspaceId", first["id"]}}), Json(nullptr));
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"docs", "frontend"}));
}

TEST_F(StoreCommandsTest, RefusalsReachThePageAsTexts) {
  const Json workspace = ok("create_workspace", {{"name", "w"}, {"repoPath", repo()}});
  struct Case {
    const char* command;
    Json args;
    std::string error_prefix;
  };
  // Expected texts are compared as prefixes, so an entry may leave out the variable tail of a
  // message. "/etc/passwd" stands for a path that exists but is no folder. The NUL case passes the
  // length 9 (4 + 1 + 4 bytes), because a plain literal would end at the NUL. The oversized state
  // is 4 * 1024 * 1024 + 1 = 4,194,305 spaces, one byte over the limit.
  const std::vector<Case> cases = {
      {"create_workspace", {{"name", "w"}},
       "invalid args `repoPath` for command `create_workspace`: command create_workspace missing required key repoPath"},
      {"create_workspace", {{"name", 5}, {"repoPath", repo()}},
       "invalid args `name` for command `create_workspace`: invalid type: integer `5`, expected a string"},
      {"reorder_workspaces", {{"ids", "a,b"}}, "invalid args `ids` for command `reorder_workspaces`"},
      {"save_workspace_state", {{"workspaceId", "no-such-id"}, {"stateJson", "{}"}}, "workspace not found"},
      {"create_workspace", {{"name", "w"}, {"repoPath", ""}}, "the repository path is empty"},
      {"create_workspace", {{"name", "w"}, {"repoPath", "../../etc"}}, "the repository path must be absolute"},
      {"create_workspace", {{"name", "w"}, {"repoPath", "/etc/passwd"}}, "the repository path is not an existing folder"},
      {"create_workspace", {{"name", "w"}, {"repoPath", repo() + "/missing"}},
       "the repository path is not an existing folder"},
      {"create_workspace", {{"name", "w"}, {"repoPath", std::string("/tmp\0/etc", 9)}},
       "the repository path contains a NUL byte"},
      {"save_workspace_state", {{"workspaceId", workspace["id"]}, {"stateJson", "{"}},
       "invalid workspace state JSON: parse error at line 1, column 2"},
      {"save_workspace_state",
       {{"workspaceId", workspace["id"]}, {"stateJson", std::string(4 * 1024 * 1024 + 1, ' ')}},
       "workspace state too large (max 4 MB)"},
  };
  for (const Case& c : cases) {
    const std::string error = rejected(c.command, c.args);
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << c.command << ": " << error;
  }
  // The refused saves must leave no state, and the refused creations no second workspace.
  EXPECT_EQ(ok("restore_workspace", {{"workspaceId", workspace["id"]}}), Json(nullptr));
  EXPECT_EQ(listed_names(), std::vector<std::string>{"w"});
}

TEST_F(StoreCommandsTest, IdentityAndFriendsCommands) {
  const Json identity = ok("get_identity");
  EXPECT_EQ(identity.size(), 2u);
  EXPECT_EQ(identity["handle"], "");
  // The surrounding spaces must survive: the handle is stored as given, without trimming.
  EXPECT_EQ(ok("set_handle", {{"handle", " Ada "}}), Json(nullptr));
  EXPECT_EQ(ok("get_identity"), (Json{{"id", identity["id"]}, {"handle", " Ada "}}));

  EXPECT_EQ(ok("list_friends"), Json::array());
  const Json added = ok("add_friend", {{"handle", "grace"}});
  EXPECT_EQ(added["handle"], "grace");
  EXPECT_EQ(added["friend_status"], "pending_out");
  EXPECT_EQ(added["presence"], "offline");
  EXPECT_EQ(added["agent_count"], 0);
  EXPECT_EQ(added["last_seen"], Json(nullptr));
  EXPECT_TRUE(added["added_at"].is_number_integer());
  // Seven fields: the six checked above and the id used for removal below.
  EXPECT_EQ(added.size(), 7u);
  // Adding the same handle again is accepted and makes a second entry, which is why the list holds
  // two and one remains after the removal.
  ok("add_friend", {{"handle", "grace"}});
  EXPECT_EQ(ok("list_friends").size(), 2u);
  EXPECT_EQ(ok("list_friends")[0], added);
  EXPECT_EQ(ok("remove_friend", {{"id", added["id"]}}), Json(nullptr));
  EXPECT_EQ(ok("remove_friend", {{"id", "no-such-friend"}}), Json(nullptr));
  EXPECT_EQ(ok("list_friends").size(), 1u);
}

TEST_F(StoreCommandsTest, TextThatIsNotUtf8StillLists) {
  // Only the back end itself can store such text (the page's arguments are JSON); a listing must not
  // become unserialisable because of it.
  ASSERT_TRUE(state_->pool->execute(
      "INSERT INTO workspaces (id, name, repo_path, branch, created_at) VALUES ('w', ?, '/r', 'main', 1)",
      {std::string("caf\xe9")}));
  const Json listed = ok("list_workspaces");
  ASSERT_EQ(listed.size(), 1u);
  // The lone byte E9 is not valid UTF-8, so it is answered as U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(listed[0]["name"], "caf\xEF\xBF\xBD");
  // nlohmann's `dump` throws by default on invalid UTF-8, so this shows the listing can be sent as
  // an answer.
  EXPECT_NO_THROW((void)listed.dump());
}

TEST_F(StoreCommandsTest, EightThreadsCreateSaveAndListWithoutBusyErrors) {
  constexpr int kThreads = 8;
  const auto run_for = 2s;
  std::atomic<int> failures{0};
  std::atomic<int> rounds{0};
  std::mutex first_error_lock;
  std::string first_error;
  // Called from all the threads: the counter is atomic, and the mutex guards the string, which
  // keeps the first recorded error for the final message. Results are gathered here and judged
  // after the join.
  auto record = [&](const CommandResult& result) {
    if (result) return true;
    ++failures;
    std::lock_guard lock(first_error_lock);
    if (first_error.empty()) first_error = result.error().message;
    return false;
  };

  std::vector<std::thread> threads;
  const auto stop_at = std::chrono::steady_clock::now() + run_for;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the thread may still be starting;
    // the other captures outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      // Each thread has its own context but shares the state, so the threads compete for the same
      // pool. The null app handle is enough, as these four commands send no events.
      CommandContext context{*state_, runtime_, nullptr, "main"};
      for (int n = 0; std::chrono::steady_clock::now() < stop_at; ++n) {
        auto created = create_workspace(context, "t" + std::to_string(t), repo(), std::nullopt);
        // Without a workspace there is no id to save under, so the round is abandoned and not
        // counted.
        if (!record(created)) continue;
        const std::string id = (*created)["id"];
        record(save_workspace_state(context, id, "{\"n\":" + std::to_string(n) + "}"));
        record(list_workspaces(context));
        record(restore_workspace(context, id));
        ++rounds;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0) << first_error;
  EXPECT_GT(rounds.load(), kThreads);
  auto count = state_->pool->fetch_one("SELECT COUNT(*) FROM workspace_state");
  ASSERT_TRUE(count);
  // Every counted round creates a new workspace and saves one state for it, so with no failures
  // the rows must equal the rounds. Fewer rows would mean a save that reported success was lost.
  EXPECT_EQ(count->integer(0), rounds.load());
}

// The child side of the crash test: saves states in a loop and reports each one on `report_fd` only
// after the command has returned success. It is killed from outside; it never returns.
[[noreturn]] void save_until_killed(const std::filesystem::path& data_dir, int round, int report_fd) {
  auto state = init_state_in(data_dir);
  // `_exit` ends the forked child without running the exit handlers and static destructors it
  // inherited from the test process. The codes 2 to 5 tell which step failed: opening the store,
  // creating, saving or reporting.
  if (!state) _exit(2);
  Runtime runtime(1, 1);
  CommandContext context{**state, runtime, nullptr, "main"};
  for (int n = 0; n < 100'000; ++n) {
    auto created = create_workspace(context, "crash", data_dir.string(), std::nullopt);
    if (!created) _exit(3);
    const std::string id = (*created)["id"];
    const std::string text = "{\"round\":" + std::to_string(round) + ",\"n\":" + std::to_string(n) + "}";
    if (!save_workspace_state(context, id, text)) _exit(4);
    // One report is the id, a space, the state text and a newline. The reader splits at the first
    // space, so the id must hold none, and the text must hold no newline.
    const std::string line = id + " " + text + "\n";
    if (write(report_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(5);
  }
  _exit(0);
}

// `first_report` returns early once a complete line has arrived, but the deadline still applies to
// it.
enum class Until { deadline, first_report };

// Reads whole report lines from `fd` until `deadline` (end of file when there is none), or until the first
// report arrives.
void read_reports(int fd, std::string& buffer, std::map<std::string, std::string>& saved,
                  std::optional<std::chrono::steady_clock::time_point> deadline, Until until = Until::deadline) {
  for (;;) {
    // To `poll`, -1 means wait without limit. That suits the final drain, which ends when the
    // pipe's write end is closed.
    int timeout_ms = -1;
    if (deadline) {
      // Rounds down to whole milliseconds: with 700 microseconds left the count is 0 and the
      // function returns, slightly early, rather than polling again.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      timeout_ms = static_cast<int>(left.count());
    }
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, timeout_ms) <= 0) return;
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    // 0 is end of file, reached when no process holds the write end any more; a negative result is
    // an error. Both end the reading.
    if (got <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(got));
    bool reported = false;
    // A read can end in the middle of a line, so only text up to a newline is taken and the rest
    // stays in `buffer` for the next read or call. From "a {}\nb" it stores "a" with "{}" and
    // keeps "b". The erase runs after each body, once the line has been copied out.
    for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
      const std::string line = buffer.substr(0, end);
      const std::size_t space = line.find(' ');
      saved[line.substr(0, space)] = line.substr(space + 1);
      reported = true;
    }
    if (reported && until == Until::first_report) return;
  }
}

TEST(WorkspaceStateCrashTest, EverySavedStateSurvivesSigkill) {
  core::testing::TempDir dir;
  std::mt19937 random(std::random_device{}());
  // A random delay of 0 to 40 milliseconds makes the kill land at different points of the create
  // and save cycle.
  std::uniform_int_distribution<int> kill_after_us(0, 40'000);
  std::map<std::string, std::string> saved;  // workspace id -> state text the child reported saved

  // All rounds share one folder, so each new child opens the database its killed predecessor left
  // behind, and `saved` grows from round to round.
  for (int round = 0; round < 20; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      save_until_killed(dir.path(), round, pipe_fds[1]);
    }
    // The parent must close its copy of the write end, or the last drain, which has no deadline,
    // would never see end of file.
    close(pipe_fds[1]);
    std::string buffer;
    // Wait for the first report so the kill lands while the child is writing, not while it starts.
    read_reports(pipe_fds[0], buffer, saved, std::chrono::steady_clock::now() + 10s, Until::first_report);
    const auto kill_at = std::chrono::steady_clock::now() + std::chrono::microseconds(kill_after_us(random));
    read_reports(pipe_fds[0], buffer, saved, kill_at);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Confirms that the signal ended the child. A normal exit would mean that a step failed or the
    // loop ran out, and the round would prove nothing about a kill.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with status " << WEXITSTATUS(status);
    read_reports(pipe_fds[0], buffer, saved, std::nullopt);  // reports written before the kill count too
    close(pipe_fds[0]);

    // The pool is local to the round and is released before the next fork, as SQLite connections
    // must not be carried into a child process.
    auto pool = core::db::init_pool(dir / "quorvane.db");
    ASSERT_TRUE(pool) << pool.error().message;
    EXPECT_EQ((*pool)->fetch_one("PRAGMA integrity_check")->text(0), "ok") << "round " << round;
    // Checks the reports of all rounds so far, not just this one, so a later kill or recovery that
    // damages older states is noticed. A save the child finished but had not yet reported is not
    // looked for.
    for (const auto& [id, text] : saved) {
      auto row = (*pool)->fetch_optional("SELECT state_json FROM workspace_state WHERE workspace_id = ?", {id});
      ASSERT_TRUE(row) << row.error().message;
      ASSERT_TRUE(*row) << "round " << round << ": state of " << id << " is gone";
      EXPECT_EQ((*row)->text(0), text);
    }
  }
  // More than 20 states over 20 rounds means that at least one child reported more than once, so
  // the test cannot pass with an empty or nearly empty map.
  EXPECT_GT(saved.size(), 20u);
  std::cout << "states reported saved and found after 20 kills: " << saved.size() << "\n";
}

}  // namespace
}  // namespace desktop
