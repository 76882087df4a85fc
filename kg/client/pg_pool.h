// A lazily connecting pool of libpq connections to one graph database. Creating it opens nothing; the
// first statement connects. Statements take text parameters (bound, never spliced into the SQL) and
// answer rows read by column name.
//
// Thread-safe: any number of threads may run statements at once; each gets its own connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "kg/client/pg_url.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace kg {

using Clock = std::chrono::steady_clock;
using Params = std::vector<std::optional<std::string>>;  // none is SQL NULL

struct PoolSettings {
  std::size_t max_connections = 8;
  std::chrono::milliseconds acquire_timeout{3000};  // connecting counts inside it
  std::chrono::milliseconds slow_acquire_warning{2000};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
};

// The rows of one statement. Values are libpq's text forms; times are read in UTC.
class Rows {
 public:
  explicit Rows(PGresult* result);
  ~Rows();
  Rows(Rows&& other) noexcept;
  Rows& operator=(Rows&&) = delete;
  Rows(const Rows&) = delete;

  int size() const;
  int affected() const;  // rows an INSERT, UPDATE or DELETE touched
  // Fails with "no column <name>" when the statement did not select it.
  core::Result<int> column(std::string_view name) const;
  bool is_null(int row, int column) const;
  std::string text(int row, int column) const;  // "" for NULL
  std::optional<std::string> optional_text(int row, int column) const;
  core::Result<std::int64_t> int64(int row, int column) const;

 private:
  PGresult* result_;
};

// One connection, lent out by the pool for a run of statements (a transaction needs one connection).
class Connection {
 public:
  Connection(PGconn* conn, Clock::time_point created) : conn_(conn), created_(created) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement. A deadline that passes drops the connection and fails with "statement timed out".
  core::Result<Rows> exec(std::string_view sql, const Params& params = {},
                          std::optional<Clock::time_point> deadline = std::nullopt);
  bool healthy() const;
  Clock::time_point created() const { return created_; }
  Clock::time_point last_used;

 private:
  friend class Pool;
  PGconn* conn_;
  Clock::time_point created_;
  bool broken_ = false;
};

class Pool;

// Gives the connection back to the pool when it goes out of scope.
class Lease {
 public:
  Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection)
      : pool_(std::move(pool)), connection_(std::move(connection)) {}
  ~Lease();
  Lease(Lease&&) = default;
  Lease& operator=(Lease&&) = delete;
  Connection& operator*() { return *connection_; }
  Connection* operator->() { return connection_.get(); }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> connection_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  static std::shared_ptr<Pool> create(PgUrl url, PoolSettings settings = {});
  Pool(PgUrl url, PoolSettings settings) : url_(std::move(url)), settings_(settings) {}
  ~Pool();

  // A healthy connection within the acquire time-out (or the earlier `deadline`), first come first
  // served. Fails with a text holding "pool timed out", or with libpq's connection error unchanged.
  core::Result<Lease> acquire(std::optional<Clock::time_point> deadline = std::nullopt);
  // One statement on a lent connection.
  core::Result<Rows> exec(std::string_view sql, const Params& params = {},
                          std::optional<Clock::time_point> deadline = std::nullopt);

  const PgUrl& url() const { return url_; }

 private:
  friend class Lease;
  void give_back(std::unique_ptr<Connection> connection);
  core::Result<std::unique_ptr<Connection>> connect(Clock::time_point deadline);
  bool expired(const Connection& connection, Clock::time_point now) const;

  PgUrl url_;
  PoolSettings settings_;
  // Lock order: lock_ is a leaf; no statement runs while it is held.
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Connection>> idle_;  // guarded by lock_
  std::size_t open_ = 0;                           // guarded by lock_: idle plus lent plus connecting
  std::deque<std::uint64_t> waiters_;              // guarded by lock_: tickets in arrival order
  std::uint64_t next_ticket_ = 0;                  // guarded by lock_
};

}  // namespace kg
