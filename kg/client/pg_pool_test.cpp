/*
 * Checks the pool's time-outs, parameter binding, connection limit and replacement of dead
 * connections. The tests of failing connections use loopback sockets and need no database:
 * closed_port gives a port that refuses, SilentListener one that connects and then stays mute. The
 * others run statements against a test database and compare backend process ids to tell whether a
 * connection was reused.
 */
#include "kg/client/pg_pool.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kg/client/test_support/test_database.h"

namespace kg {
namespace {

// A loopback socket that takes connections into its backlog and never answers.
struct SilentListener {
  int fd = -1;
  int port = 0;
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
  // back. The kernel completes the TCP handshake by itself, so a client connects and then waits
  // for a reply to its startup message.
  SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 16);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd); }
};

int closed_port() {
  SilentListener listener;  // bound, then closed: nothing listens there afterwards
  return listener.port;
}

std::shared_ptr<Pool> pool_for(const std::string& url, PoolSettings settings = {}) {
  return Pool::create(parse_pg_url(url).value(), settings);
}

TEST(PgPool, ARefusedConnectionPassesLibpqsTextUnchanged) {
  auto pool = pool_for("postgres://quorvane@127.0.0.1:" + std::to_string(closed_port()) + "/kg");
  auto rows = pool->exec("SELECT 1");
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().message.find("Connection refused"), std::string::npos) << rows.error().message;
}

// The TCP connection succeeds, so the 300 ms run out in the pool's connect while it waits for the
// server's first answer. The bound of 600 ms leaves room for a slow machine.
TEST(PgPool, ConnectingCountsInsideTheAcquireTimeout) {
  SilentListener listener;
  PoolSettings settings;
  settings.acquire_timeout = std::chrono::milliseconds(300);
  auto pool = pool_for("postgres://quorvane@127.0.0.1:" + std::to_string(listener.port) + "/kg", settings);
  auto started = Clock::now();
  auto rows = pool->exec("SELECT 1");
  auto took = Clock::now() - started;
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().message.find("pool timed out"), std::string::npos) << rows.error().message;
  EXPECT_LT(took, std::chrono::milliseconds(600));
}

// The default time-out is 3000 ms, so ending within 400 ms shows that the caller's 100 ms took
// effect.
TEST(PgPool, ACallerDeadlineShortensTheWait) {
  SilentListener listener;
  auto pool = pool_for("postgres://quorvane@127.0.0.1:" + std::to_string(listener.port) + "/kg");
  auto started = Clock::now();
  auto lease = pool->acquire(Clock::now() + std::chrono::milliseconds(100));
  EXPECT_FALSE(lease);
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(400));
}

TEST(PgPool, BindsParametersAsValuesAndReusesConnections) {
  KG_REQUIRE_SERVER(db);
  auto pool = pool_for(db.url());
  auto rows = pool->exec("SELECT $1::text AS v, $2::text IS NULL AS n, now() AS t", {"'; DROP TABLE x; --", std::nullopt});
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(rows->text(0, rows->column("v").value()), "'; DROP TABLE x; --");
  // libpq's text form of a true boolean is "t"; the missing parameter was bound as SQL NULL.
  EXPECT_EQ(rows->text(0, rows->column("n").value()), "t");
  EXPECT_TRUE(rows->text(0, rows->column("t").value()).ends_with("+00")) << "times are read in UTC";
  EXPECT_FALSE(rows->column("missing"));
  auto pid_of = [&] { return pool->exec("SELECT pg_backend_pid() AS p").value().text(0, 0); };
  // The first call's connection is back in the pool before the second call starts, so both see the
  // same backend.
  EXPECT_EQ(pid_of(), pid_of());
}

TEST(PgPool, AtMostEightConnectionsAndWaitersAreServedInTurn) {
  KG_REQUIRE_SERVER(db);
  PoolSettings settings;
  settings.acquire_timeout = std::chrono::milliseconds(300);
  auto pool = pool_for(db.url(), settings);
  std::vector<Lease> held;
  // Eight is the default max_connections, since the settings change nothing but the time-out. The
  // ninth request fails after 300 ms, and dropping one lease lets the next succeed.
  for (int i = 0; i < 8; ++i) held.push_back(std::move(pool->acquire()).value());
  auto ninth = pool->acquire();
  ASSERT_FALSE(ninth);
  EXPECT_NE(ninth.error().message.find("pool timed out"), std::string::npos);
  held.pop_back();
  EXPECT_TRUE(pool->acquire());
}

TEST(PgPool, AConnectionTheServerDroppedIsReplacedNotLent) {
  KG_REQUIRE_SERVER(db);
  auto pool = pool_for(db.url());
  std::string first_pid = pool->exec("SELECT pg_backend_pid()::text").value().text(0, 0);
  db.exec("SELECT pg_terminate_backend(" + first_pid + ")");
  auto rows = pool->exec("SELECT pg_backend_pid()::text");
  ASSERT_TRUE(rows) << rows.error().message;
  // A different process id shows that the statement ran on a new connection, with no error
  // reaching the caller.
  EXPECT_NE(rows->text(0, 0), first_pid);
}

}  // namespace
}  // namespace kg
