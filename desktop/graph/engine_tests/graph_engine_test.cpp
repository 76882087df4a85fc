// The engine with the real PostgreSQL programs in a temporary data folder on a free port, and the
// Compose path against a docker stand-in.
#include "desktop/graph/graph_engine.h"
#include "desktop/graph/graph_files.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "core/workspace_manager.h"
#include "desktop/app/init_state.h"
#include "desktop/graph/graph_clients.h"
#include "desktop/graph/graph_commands.h"
#include "desktop/panes/pane_commands.h"
#include "desktop/panes/pane_test_support.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pty::testing::ScopedEnv;
using pty::testing::TempDir;

// Holds a loopback port open for as long as it lives, without ever accepting or answering.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  Listener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 16);
    // The port was left at 0, so the system picked a free one at bind; getsockname tells which.
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd); }
};

// The temporary Listener closes at the end of the statement, which leaves the port for the engine
// to take.
int free_port() { return Listener().port; }

bool have_server_programs() { return fs::exists("/usr/lib/postgresql/15/bin/initdb"); }

// A data folder the server user can reach when we run as root (mkdtemp makes it 0700).
class EngineTest : public testing::PaneTest {
 protected:
  // Both variables are set before any test body runs, so settings read from the environment point
  // at this fixture's folder and port. The path comes from engine_home_, which must therefore stay
  // declared first.
  EngineTest() : data_var_("QUORVANE_DATA_DIR", (engine_home_.path() / "data").string()),
                 port_var_("QUORVANE_GRAPH_PORT", std::to_string(free_port())) {
    ::chmod(engine_home_.path().c_str(), 0711);
    fs::create_directories(engine_home_.path() / "data");
    ::chmod((engine_home_.path() / "data").c_str(), 0711);
  }
  // The body runs before the members are destroyed, so from_environment still finds this test's
  // engine and stops it while its folder exists.
  ~EngineTest() override { (void)graph::down(graph::EngineSettings::from_environment()); }

  TempDir engine_home_;
  ScopedEnv data_var_;
  ScopedEnv port_var_;
};

TEST_F(EngineTest, UpStatusDownKeepsTheDataAndUpAgainAfterAKilledServer) {
  if (!have_server_programs()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
  auto settings = graph::EngineSettings::from_environment();
  auto started = graph_up(context_);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(fs::status(settings.cluster()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The cluster folder is open to its owner alone (0700), and the password file is readable and
  // writable by the owner alone (0600).
  EXPECT_EQ(fs::status(settings.passfile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::string url = graph::default_kg_url();
  EXPECT_EQ(url.find(graph::read_password_file(settings.passfile()).value_or("missing")), std::string::npos) << "no password in URLs";

  auto status = graph_status(context_, std::nullopt).value();
  // The answer uses the docker and container names for this engine too, although the server runs
  // here as a plain process.
  EXPECT_EQ(status["docker_ready"], true);
  EXPECT_EQ(status["container_running"], true);
  EXPECT_EQ(status["db_reachable"], true);

  // The mirror writes the person's membership; a graph-enabled pane then carries it.
  auto mirrored = graph_mirror_membership(context_, "11111111-1111-1111-1111-111111111111", "Org", 
                                          "22222222-2222-2222-2222-222222222222", "Team", "owner");
  ASSERT_TRUE(mirrored) << mirrored.error().message;
  // A second membership, without a team and written later: the pane below must still carry the
  // first, and the count after the restart must be 2.
  ASSERT_TRUE(graph_mirror_membership(context_, "33333333-3333-3333-3333-333333333333", "Later", std::nullopt,
                                      std::nullopt, "member"));
  EXPECT_FALSE(graph_mirror_membership(context_, "not-a-uuid", "x", std::nullopt, std::nullopt, "member"));
  auto client = graph::kg(url).value();
  // By name "Later" comes before "Org", so this reads the source of the second organisation.
  EXPECT_EQ(client.pool().exec("SELECT source FROM kg_org ORDER BY name LIMIT 1").value().text(0, 0), "quorvane-id");

  auto env_file = work_.path() / "agent-env";
  auto r = request({"env", env_file.string()});
  r.graph_enabled = true;
  auto channel = std::make_shared<testing::RecordingChannel>(1);
  auto info = spawn(r);
  ASSERT_TRUE(info) << info.error().message;
  ASSERT_TRUE(subscribe_pane_output(context_, info->id, channel, true));
  // The file may be read only after the pane has announced it; earlier it could be missing or
  // incomplete.
  ASSERT_TRUE(channel->wait_for_text("env-written")) << channel->text();
  std::ifstream in(env_file);
  std::string env((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(env.find("QUORVANE_ORG_ID=11111111-1111-1111-1111-111111111111"), std::string::npos) << "the oldest membership";
  EXPECT_NE(env.find("QUORVANE_TEAM_ID=22222222-2222-2222-2222-222222222222"), std::string::npos);

  ASSERT_TRUE(graph_down(context_));
  auto stopped = graph_status(context_, std::nullopt).value();
  EXPECT_EQ(stopped["container_running"], false);
  EXPECT_EQ(stopped["db_reachable"], false);
  EXPECT_FALSE(graph::start_at_launch(settings)) << "the user stopped it: the next program start leaves it stopped";

  auto restarted = graph_up(context_);
  ASSERT_TRUE(restarted) << restarted.error().message;
  // The client made before the stop is used again, so its pool has to connect anew to the
  // restarted server.
  EXPECT_EQ(client.pool().exec("SELECT count(*) FROM kg_membership").value().text(0, 0), "2") << "the data survived";

  // A killed postmaster leaves its pid file behind; the next program start brings it back.
  std::ifstream pid_file(settings.cluster() / "postmaster.pid");
  pid_t pid = 0;
  pid_file >> pid;
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  // Signal 0 sends nothing and only asks whether the process still exists. The wait ends after 200
  // rounds of 10 milliseconds, about two seconds.
  for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  // Unlike after graph_down, nobody asked for this stop, so the start at launch must bring the
  // server back.
  ASSERT_TRUE(graph::start_at_launch(settings));
  EXPECT_TRUE(client.pool().exec("SELECT 1"));
}

TEST_F(EngineTest, ATakenPortAndMissingProgramsGetAClearText) {
  if (!have_server_programs()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
  Listener taken;
  ScopedEnv port("QUORVANE_GRAPH_PORT", std::to_string(taken.port));
  auto refused = graph_up(context_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("already in use"), std::string::npos) << refused.error().message;

  // Both the configured folder and PATH lead nowhere, so no lookup can find the programs. The port
  // is still taken, which means the missing programs have to be reported ahead of it.
  ScopedEnv bin("QUORVANE_PG_BIN", "/nonexistent");
  ScopedEnv path("PATH", "/nonexistent");
  auto missing = graph_up(context_);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("install the postgresql-15 package"), std::string::npos) << missing.error().message;
  EXPECT_EQ(graph_status(context_, std::nullopt).value()["docker_ready"], false);
}

TEST_F(EngineTest, AGraphEnabledPaneWaitsAtMostTheLookupLimitForASilentGraph) {
  // The system completes the connection from the backlog, so connecting succeeds and only the
  // reply fails to come. Without a time limit the pane would hang here.
  Listener silent;  // accepts into its backlog, never answers
  ScopedEnv port("QUORVANE_GRAPH_PORT", std::to_string(silent.port));
  ASSERT_TRUE(core::WorkspaceManager(*state_->pool).get_or_create_identity());
  auto r = request({"echo", "started"});
  r.graph_enabled = true;
  auto started = std::chrono::steady_clock::now();
  auto info = spawn(r);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(info) << info.error().message;
  // The bound covers the whole spawn, the graph lookup as well as the start of the process.
  EXPECT_LT(took, 450ms);
}

TEST(GraphProbe, ReachabilityUsesTheUrlsHostAndPortOrTheLocalEngine) {
  Listener open;
  // The listener speaks no PostgreSQL, so reachable means no more than that the port accepts a
  // connection.
  EXPECT_TRUE(graph::db_reachable("postgres://u@127.0.0.1:" + std::to_string(open.port) + "/db"));
  int closed = free_port();
  EXPECT_FALSE(graph::db_reachable("postgres://u@127.0.0.1:" + std::to_string(closed) + "/db"));
  ScopedEnv port("QUORVANE_GRAPH_PORT", std::to_string(open.port));
  EXPECT_TRUE(graph::db_reachable("postgres:///db")) << "no authority: the local engine's port";
  EXPECT_FALSE(graph::db_reachable("http://127.0.0.1:" + std::to_string(open.port))) << "not a graph URL";
  // Names under .invalid are reserved and never resolve, so this covers a failed lookup of the
  // host.
  EXPECT_FALSE(graph::db_reachable("postgres://u@no-such-host.invalid/db"));
}

// The Compose engine against a docker stand-in that records its arguments and answers as told.
TEST_F(EngineTest, TheComposePathWritesItsFilesAndReportsComposeFailures) {
  TempDir bin;
  auto log = bin.path() / "calls";
  // The script appends its arguments to the log, succeeds for "info", prints "true" for "inspect"
  // and ends "compose" with the code in COMPOSE_EXIT, or 0 if that is not set.
  std::ofstream(bin.path() / "docker") << "#!/bin/sh\necho \"$*\" >> " << log.string()
                                       << "\ncase \"$1\" in info) exit 0;; compose) exit ${COMPOSE_EXIT:-0};; "
                                          "inspect) echo true;; esac\n";
  fs::permissions(bin.path() / "docker", fs::perms::owner_all);
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  ScopedEnv engine("QUORVANE_GRAPH_ENGINE", "compose");
  auto settings = graph::EngineSettings::from_environment();
  ASSERT_TRUE(graph_up(context_));
  std::ifstream compose(settings.infra_dir / "docker-compose.yml");
  std::string text((std::istreambuf_iterator<char>(compose)), {});
  EXPECT_NE(text.find("POSTGRES_PASSWORD_FILE"), std::string::npos);
  EXPECT_EQ(fs::status(settings.infra_dir / "db-password").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::exists(settings.infra_dir / "schema.sql"));
  EXPECT_EQ(graph_status(context_, std::nullopt).value()["container_running"], true);
  {
    // Set only within this block, so that the graph_down after it meets a succeeding compose
    // again.
    ScopedEnv failing("COMPOSE_EXIT", "3");
    auto failed = graph_up(context_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "docker compose up failed (exit 3)");
  }
  ASSERT_TRUE(graph_down(context_));
  std::ifstream calls(log);
  std::string all((std::istreambuf_iterator<char>(calls)), {});
  // The log holds the calls of all the steps above, so each command is looked for anywhere in it
  // and their order is not checked.
  EXPECT_NE(all.find("compose -f " + (settings.infra_dir / "docker-compose.yml").string() + " up -d"), std::string::npos) << all;
  EXPECT_NE(all.find(" down"), std::string::npos) << all;
}

}  // namespace
}  // namespace desktop
