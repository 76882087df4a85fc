#include "desktop/panes/pane_spawn.h"

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "desktop/panes/pane_commands.h"
#include "desktop/panes/pane_test_support.h"
#include "pty/sandbox.h"

namespace desktop {
namespace {

using namespace std::chrono_literals;
using pty::testing::ScopedEnv;
using testing::RecordingChannel;

// Splits each line at its first equals sign, so "A=b=c" gives the name A and the value "b=c".
// Lines without one are skipped, and a file that can't be opened gives an empty map, so a later
// check on a value fails instead of the read.
std::map<std::string, std::string> read_env_file(const std::filesystem::path& file) {
  std::map<std::string, std::string> env;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto equals = line.find('=');
    if (equals != std::string::npos) env[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return env;
}

// Adds one helper to the shared fixture. Going through the fixture's spawn matters: it notes the
// new pane's id, and the fixture's destructor kills those panes and waits for their exit events
// before the runtime goes away.
class SpawnPaneTest : public testing::PaneTest {
 protected:
  // Spawns, subscribes, and returns what the pane prints until `needle`.
  std::string run_until(SpawnRequest r, const std::string& needle, PaneInfo* info_out = nullptr) {
    auto info = spawn(std::move(r));
    EXPECT_TRUE(info) << (info ? "" : info.error().message);
    // EXPECT_TRUE lets the function run on, so a failed spawn has to leave here before the result
    // is dereferenced. The caller then gets empty text, and its own searches fail too.
    if (!info) return {};
    if (info_out) *info_out = *info;
    auto channel = std::make_shared<RecordingChannel>(1);
    EXPECT_TRUE(subscribe_pane_output(context_, info->id, channel, true));
    // Blocks until the text arrives or the patience limit passes. On a timeout the text received
    // so far is still returned, so callers can show it in their own failures.
    EXPECT_TRUE(channel->wait_for_text(needle)) << channel->text();
    return channel->text();
  }
};

TEST_F(SpawnPaneTest, AnswersThePaneAndGivesTheAgentItsEnvironment) {
  // The identity and its handle must be in the store before the spawn, because the person id and
  // name expected below are gathered while spawning.
  ASSERT_TRUE(core::WorkspaceManager(*state_->pool).get_or_create_identity());
  ASSERT_TRUE(core::WorkspaceManager(*state_->pool).set_handle("ana"));
  auto env_file = work_.path() / "agent-env";
  auto r = request({"env", env_file.string()});
  r.pane_id = "pane-1";
  r.agent_name = "";
  // Two blocked names in unusual case show that the match ignores case, FOO shows that ordinary
  // variables pass, TERM shows that the caller's value wins, and QUORVANE_LAUNCH must not reach
  // the agent with the caller's text.
  r.env = TextMap{{"path", "/evil"}, {"Node_Options", "--require x"}, {"FOO", "bar"}, {"TERM", "vt100"},
                  {"QUORVANE_LAUNCH", "echo hijacked"}};
  PaneInfo info;
  run_until(r, "env-written", &info);
  EXPECT_EQ(Json(to_json(info)), Json::parse(R"({"id":"pane-1","workspace_id":")" + workspace_id_ +
                                              R"(","kind":"claude","status":"idle","rows":24,"cols":80})"));

  // The file is read only after the agent has printed its marker, so the read doesn't race the
  // agent's writing.
  auto env = read_env_file(env_file);
  auto identity = core::WorkspaceManager(*state_->pool).get_or_create_identity();
  EXPECT_EQ(env["QUORVANE_PANE_ID"], "pane-1");
  EXPECT_EQ(env["QUORVANE_WORKSPACE_ID"], workspace_id_);
  // Presence has to be checked before the value: operator[] inserts an empty string for a missing
  // name, so the next line alone would also pass if the variable had not been set.
  EXPECT_TRUE(env.contains("QUORVANE_AGENT_NAME")) << "an empty name is passed as an empty value";
  EXPECT_EQ(env["QUORVANE_AGENT_NAME"], "");
  EXPECT_EQ(env["QUORVANE_PERSON_ID"], identity->id);
  EXPECT_EQ(env["QUORVANE_PERSON_NAME"], "ana");
  EXPECT_EQ(env["CLAUDE_CODE_NO_FLICKER"], "1");
  EXPECT_EQ(env["FOO"], "bar");
  EXPECT_EQ(env["TERM"], "vt100");
  EXPECT_FALSE(env.contains("NODE_OPTIONS") || env.contains("Node_Options") || env.contains("path"));
  EXPECT_FALSE(env.contains("QUORVANE_LAUNCH"));
  EXPECT_FALSE(env.contains("QUORVANE_REPO_ID")) << "the working folder is no repository";
  EXPECT_FALSE(env.contains("QUORVANE_ORG_ID"));
  // The temp folder may itself lie behind a symbolic link, so the expected path is resolved before
  // comparing.
  EXPECT_EQ(env["PWD"], std::filesystem::canonical(work_.path()).string());

  auto row = state_->pool->fetch_one("SELECT kind || ':' || status FROM agents WHERE workspace_id = ?", {workspace_id_});
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(row->optional_text(0), "claude:idle");
}

// The expected id is the remote's address without its ".git" ending, and the expected name is the
// last part of that: "owner/tool.git" gives "tool".
TEST_F(SpawnPaneTest, RepositoryIdentityComesFromTheOriginRemote) {
  auto git = [&](const std::string& args) {
    // ASSERT_EQ returns from the function it stands in, which must therefore return void; here
    // that is the lambda. The single quotes keep the folder a single shell word.
    ASSERT_EQ(std::system(("git -C '" + work_.path().string() + "' " + args + " >/dev/null 2>&1").c_str()), 0) << args;
  };
  git("init -q");
  git("remote add origin git@example.invalid:owner/tool.git");
  auto env_file = work_.path() / "agent-env";
  run_until(request({"env", env_file.string()}), "env-written");
  auto env = read_env_file(env_file);
  EXPECT_EQ(env["QUORVANE_REPO_ID"], "git@example.invalid:owner/tool");
  EXPECT_EQ(env["QUORVANE_REPO_NAME"], "tool");
}

// The terminal gets the larger of the asked size and the minimum, per dimension: 0 rows become 4
// and 10 columns become 20. The answer and the pane list keep 0 and 10, so the raised size shows
// only inside the terminal.
TEST_F(SpawnPaneTest, StartsAtLeastFourByTwentyButReportsTheSizeAsAsked) {
  auto r = request({"size"});
  r.rows = 0;
  r.cols = 10;
  PaneInfo info;
  std::string out = run_until(r, "4 20", &info);
  EXPECT_NE(out.find("4 20"), std::string::npos);
  EXPECT_EQ(info.rows, 0);
  EXPECT_EQ(info.cols, 10);
  auto listed = list_panes(context_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["rows"], 0);
  EXPECT_EQ((*listed)[0]["cols"], 10);

  // The request can be reused because the helper takes it by value, and with no pane id set the
  // second spawn gets an id of its own. 65535 is the top of the 16-bit range.
  r.rows = 65535;
  r.cols = 65535;
  EXPECT_NE(run_until(r, "65535 65535").find("65535 65535"), std::string::npos) << "the largest size passes as it is";
}

TEST_F(SpawnPaneTest, RefusesBadRequestsBeforeAnyChildStarts) {
  std::filesystem::create_directories(work_.path() / "dir");
  std::ofstream(work_.path() / "file") << "x";
  std::filesystem::create_directory_symlink(home_.path(), work_.path() / "home-link");
  const std::string allowed = "; permitted commands: claude, opencode, codex, pi";
  struct Case {
    std::string cmd;
    std::optional<std::string> cwd;
    std::string error;
  };
  const std::string missing = (work_.path() / "missing").string();
  // The command must match exactly, so a capital letter or a leading space is enough to refuse it.
  // The folder is judged after resolving: "/tmp/.." counts as the root, and both a trailing slash
  // and a link to the home folder count as home.
  const Case cases[] = {
      {"Claude", std::nullopt, "command 'Claude' is not allowed" + allowed},
      {" claude", std::nullopt, "command ' claude' is not allowed" + allowed},
      {"bash", std::nullopt, "command 'bash' is not allowed" + allowed},
      {"claude", missing, "working directory '" + missing + "' is not accessible: No such file or directory"},
      {"claude", std::string(""), "working directory '' is not accessible: Invalid argument"},
      {"claude", (work_.path() / "file").string(), "working directory '" + (work_.path() / "file").string() + "' is not a directory"},
      {"claude", std::string("/tmp/.."), "working directory may not be the filesystem root"},
      {"claude", home_.path().string() + "/", "working directory may not be the user's home directory"},
      {"claude", (work_.path() / "home-link").string(), "working directory may not be the user's home directory"},
  };
  const auto threads = pty::testing::stable_thread_count();
  for (const auto& c : cases) {
    auto r = request({"echo"}, c.cmd);
    // Replaces the work folder that the fixture filled in, so the cases without a folder really
    // send none.
    r.cwd = c.cwd;
    auto info = spawn(r);
    ASSERT_FALSE(info) << c.cmd;
    EXPECT_EQ(info.error().message, c.error);
  }
  EXPECT_EQ(state_->panes->size(), 0u);
  // Compared at once, with no settling time, because these refusals come before a child and its
  // threads exist.
  EXPECT_EQ(pty::testing::thread_count(), threads);
}

TEST_F(SpawnPaneTest, HomeCheckIsSkippedWithoutHome) {
  // With HOME unset there is no home folder to compare against, and the spawn must go ahead rather
  // than fail.
  ScopedEnv no_home("HOME", std::nullopt);
  auto r = request({"print", "started\\n"});
  EXPECT_TRUE(spawn(r));
}

TEST_F(SpawnPaneTest, AnUnknownWorkspaceIsRefusedAndLeavesNothingRunning) {
  // The process-wide timer thread starts with the first deadline any pane sets.
  run_at(PaneClock::now(), [] {});
  // Taken after the timer thread is running; otherwise that thread could start during the spawn
  // and be counted as one left behind.
  const auto threads = pty::testing::stable_thread_count();

  auto r = request({"echo"});
  r.workspace_id = "no-such-workspace";
  auto info = spawn(r);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message, "workspace not found");
  EXPECT_EQ(state_->panes->size(), 0u);
  // Unlike the refusals checked before any start, this one comes after the child is running, so
  // its threads need a moment to end and the count is awaited.
  EXPECT_TRUE(pty::testing::settles_at_threads(threads)) << "the killed child's reader and waiter must end";

  // Arguments the kernel would refuse with "Argument list too long" are refused first, by size.
  const std::string huge(8u << 20, 'x');
  // One such argument is 102400 bytes, below the 131072 limit for a single one; eleven make
  // 1126400, above the 1048576 limit for the total. Only the total can therefore refuse the third
  // case.
  const std::string big(100u << 10, 'x');
  // An environment entry is measured as name, equals sign and value: "HUGE=" adds 5 bytes to
  // 8388608, hence 8388613.
  struct SizeCase {
    std::vector<std::string> args;
    std::optional<TextMap> env;
    std::string error;
  } sizes[] = {
      {{huge}, std::nullopt, "an argument of 8388608 bytes exceeds the limit of 131072 bytes"},
      {{}, TextMap{{"HUGE", huge}}, "an environment entry of 8388613 bytes exceeds the limit of 131072 bytes"},
      {std::vector<std::string>(11, big), std::nullopt, "exceed the limit of 1048576 bytes"},
  };
  for (const SizeCase& each : sizes) {
    auto sized = request({"echo"});
    sized.args = each.args;
    sized.env = each.env;
    auto refused = spawn(sized);
    ASSERT_FALSE(refused);
    // Searches instead of comparing, since the text for the total is only a part of its message.
    EXPECT_TRUE(refused.error().message.find(each.error) != std::string::npos) << refused.error().message;
  }
  EXPECT_EQ(state_->panes->size(), 0u);

  // The same request that was refused above, changed only in its workspace id: the "observe:" form
  // is accepted without a workspace in the store.
  r.workspace_id = "observe:someone";
  auto observed = spawn(r);
  ASSERT_TRUE(observed) << observed.error().message;
  auto rows = state_->pool->fetch_one("SELECT COUNT(*) FROM agents WHERE workspace_id = 'observe:someone'");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->optional_integer(0), 0) << "pseudo-workspaces have no agent rows";
}

TEST_F(SpawnPaneTest, ARepeatedLivePaneIdIsRefusedAndAnEmptyOneMeansNew) {
  auto r = request({"echo"});
  r.pane_id = "same";
  ASSERT_TRUE(spawn(r));
  // The first pane is still registered under this id, which is what makes the second request a
  // repeat.
  auto again = spawn(r);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "pane 'same' is already running");
  r.pane_id = "";
  auto fresh = spawn(r);
  ASSERT_TRUE(fresh);
  // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(fresh->id.size(), 36u);
}

TEST_F(SpawnPaneTest, SecureModeIsStickyAndWinsOverTheSandboxSwitch) {
  // The refused command shows the order inside a spawn: the secure flag is stored before the
  // command is checked. Checking the command first would leave the workspace not secure and fail
  // the next expectation.
  auto r = request({"echo"});
  r.secure = true;
  r.cmd = "bash";
  EXPECT_FALSE(spawn(r)) << "refused command";
  EXPECT_EQ(core::WorkspaceManager(*state_->pool).is_workspace_secure(workspace_id_).value_or(false), true)
      << "a refused secure request still leaves the workspace secure";

  // A stand-in docker command shows which start path a later spawn takes.
  pty::testing::TempDir bin;
  auto calls = bin.path() / "calls";
  // Notes its first argument and exits with 1, so the pane ends by itself and the file's existence
  // proves the command was run.
  std::ofstream(bin.path() / "docker") << "#!/bin/sh\necho \"$1\" >> '" << calls.string() << "'\nexit 1\n";
  std::filesystem::permissions(bin.path() / "docker", std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  ScopedEnv sandbox("QUORVANE_SANDBOX", std::string("1"));
  // This request doesn't ask for secure mode, so only the flag stored earlier can send it to the
  // container path while the sandbox switch is on.
  auto later = spawn(request({"echo"}));
  ASSERT_TRUE(later) << later.error().message;
  ASSERT_TRUE(app_->wait_for(exit_event_name(later->id)));
  EXPECT_TRUE(std::filesystem::exists(calls)) << "the pane ran in the container path, not the sandbox";
}

TEST_F(SpawnPaneTest, WithTheSandboxSwitchOnAPaneCannotTouchTheHomeFolderOutsideItsOwn) {
  if (!pty::sandbox::available()) GTEST_SKIP() << "bwrap is not installed";
  ScopedEnv sandbox("QUORVANE_SANDBOX", std::string("1"));
  std::filesystem::create_directories(home_.path() / ".aws");
  // The file has to exist: only then does "unreadable" mean that the sandbox hides it, not that it
  // is missing.
  std::ofstream(home_.path() / ".aws/credentials") << "key\n";
  auto own = home_.path() / "project";
  std::filesystem::create_directories(own);
  auto r = request({"probe", "read:" + (home_.path() / ".aws/credentials").string(),
                    "write:" + (home_.path() / "stray").string(), "write:" + (own / "made").string()});
  // A folder below home is an allowed working folder, and it is the one place in home where the
  // probe's write is expected to succeed.
  r.cwd = own.string();
  std::string out = run_until(r, "probe-done");
  EXPECT_NE(out.find("unreadable:" + (home_.path() / ".aws/credentials").string()), std::string::npos) << out;
  EXPECT_NE(out.find("denied:" + (home_.path() / "stray").string()), std::string::npos) << out;
  EXPECT_NE(out.find("wrote:" + (own / "made").string()), std::string::npos) << out;
}

TEST_F(SpawnPaneTest, WithTheSandboxSwitchOnAGraphPaneReadsTheGraphPasswordFilesAndNothingElseHidden) {
  if (!pty::sandbox::available()) GTEST_SKIP() << "bwrap is not installed";
  ScopedEnv sandbox("QUORVANE_SANDBOX", std::string("1"));
  ScopedEnv data_dir("QUORVANE_DATA_DIR", std::nullopt);  // the engine's files under ~/.quorvane
  ScopedEnv port("QUORVANE_GRAPH_PORT", std::string("1"));  // no graph answers the membership lookup
  auto store = home_.path() / ".quorvane";
  std::filesystem::create_directories(store / "graph");
  std::filesystem::create_directories(store / "graph-engine/cluster");
  const auto engine = store / "graph-engine/passfile", team = store / "graph/team-passfile",
             cluster = store / "graph-engine/cluster/PG_VERSION";
  for (const auto& file : {engine, team, cluster}) std::ofstream(file) << "secret\n";
  auto probe = request({"probe", "read:" + engine.string(), "read:" + team.string(), "read:" + cluster.string()});
  // Copied before the graph flag is set, so the two requests differ in that flag alone and any
  // difference in what they can read comes from it.
  auto plain = probe;
  probe.graph_enabled = true;
  std::string out = run_until(probe, "probe-done");
  EXPECT_NE(out.find("read:" + engine.string()), std::string::npos) << out;
  EXPECT_NE(out.find("read:" + team.string()), std::string::npos) << out;
  // The cluster file sits in the same engine folder as a readable password file, which shows that
  // single files are opened up and not the folder around them.
  EXPECT_NE(out.find("unreadable:" + cluster.string()), std::string::npos) << out;
  out = run_until(plain, "probe-done");
  EXPECT_NE(out.find("unreadable:" + engine.string()), std::string::npos) << "only graph panes: " << out;
}

TEST(SandboxSwitch, AcceptsOnlyTheLowerCaseWordsAfterTrimming) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"1", true},   {" yes ", true}, {"on", true},   {"true", true},
      {"TRUE", false},       {"Yes", false}, {"0", false},   {"", false},    {"enabled", false}};
  // The variable is set anew for each case within one process, which works only because the switch
  // is read on every call and not remembered.
  for (const auto& [value, expected] : cases) {
    ScopedEnv sandbox("QUORVANE_SANDBOX", value);
    EXPECT_EQ(sandbox_requested(), expected) << value.value_or("<unset>");
  }
}

TEST(BlockedEnvNames, MatchIgnoringAsciiCaseOnly) {
  EXPECT_TRUE(is_blocked_env_name("path"));
  EXPECT_TRUE(is_blocked_env_name("Node_Options"));
  EXPECT_TRUE(is_blocked_env_name("LD_PRELOAD"));
  // The whole name must match: a trailing space isn't trimmed here, unlike in the sandbox switch,
  // and a longer name that begins with a blocked one passes.
  EXPECT_FALSE(is_blocked_env_name("PATH "));
  EXPECT_FALSE(is_blocked_env_name("PATHS"));
  EXPECT_FALSE(is_blocked_env_name("FOO"));
}

}  // namespace
}  // namespace desktop
