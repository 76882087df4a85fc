// The local store's connection pool: every statement on `quorvane.db` runs through it.
//
// Connections open on demand up to a limit, each with the same settings (WAL journal, foreign keys on,
// synchronous NORMAL, a busy time-out). Borrowers wait in arrival order; an idle connection is closed after
// a while and an old one is closed instead of reused, so a long-running process does not pin file handles
// or a stale WAL snapshot.
//
// Thread-safety: StorePool is safe to use from any thread. A borrowed connection (PooledConnection,
// Transaction) belongs to the thread that holds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"

namespace core {

struct StoreOptions {
  std::filesystem::path file;
  std::size_t max_connections = 4;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds busy_timeout{5'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
};

class StorePool;
struct PoolCore;

// A connection borrowed from the pool; it goes back when this is destroyed. Move-only.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept;
  ~PooledConnection();

  sqlite::Connection& operator*() { return *connection_; }
  sqlite::Connection* operator->() { return connection_.get(); }

 private:
  friend struct PoolCore;
  PooledConnection(std::shared_ptr<PoolCore> core, std::unique_ptr<sqlite::Connection> connection,
                   std::chrono::steady_clock::time_point opened_at)
      : core_(std::move(core)), connection_(std::move(connection)), opened_at_(opened_at) {}
  void give_back();

  std::shared_ptr<PoolCore> core_;
  std::unique_ptr<sqlite::Connection> connection_;
  std::chrono::steady_clock::time_point opened_at_;
};

// A transaction on one borrowed connection: committed explicitly, rolled back when dropped uncommitted.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept
      : connection_(std::move(other.connection_)), open_(std::exchange(other.open_, false)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  sqlite::Connection& connection() { return *connection_; }
  Result<> commit();

 private:
  friend class StorePool;
  explicit Transaction(PooledConnection connection) : connection_(std::move(connection)) {}

  PooledConnection connection_;
  bool open_ = true;
};

class StorePool {
 public:
  // Creates the pool and opens one connection at once (creating the file and applying the settings), so a
  // store that cannot be opened fails here rather than at the first command.
  static Result<std::shared_ptr<StorePool>> open(StoreOptions options);

  StorePool(const StorePool&) = delete;
  StorePool& operator=(const StorePool&) = delete;
  ~StorePool();

  // Waits up to the acquire time-out for a connection; fails with a pool time-out text after that.
  Result<PooledConnection> acquire();

  // One statement on any free connection; it commits by itself.
  Result<std::int64_t> execute(std::string_view sql, const sqlite::Params& params = {});
  Result<std::vector<sqlite::Row>> fetch_all(std::string_view sql, const sqlite::Params& params = {});
  Result<std::optional<sqlite::Row>> fetch_optional(std::string_view sql, const sqlite::Params& params = {});
  Result<sqlite::Row> fetch_one(std::string_view sql, const sqlite::Params& params = {});

  // Begins a write transaction on one connection (taking the write lock up front, so statements inside it
  // never hit a lock upgrade that the busy time-out cannot wait out).
  Result<Transaction> begin();

  // Connections open right now (borrowed and idle), and borrowers waiting for one.
  std::size_t open_connections() const;
  std::size_t waiting_borrowers() const;

 private:
  explicit StorePool(std::shared_ptr<PoolCore> core);
  void reap_idle_connections();

  std::shared_ptr<PoolCore> core_;
  std::thread reaper_;
};

namespace db {

// Opens the store at `file` with the standard settings and brings its schema up to date.
Result<std::shared_ptr<StorePool>> init_pool(const std::filesystem::path& file);
Result<std::shared_ptr<StorePool>> init_pool(StoreOptions options);

}  // namespace db

}  // namespace core
