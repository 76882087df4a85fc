/*
 * Runs a bounded pool of SQLite connections that one mutex and one condition variable coordinate.
 * A borrower queues a ticket, takes an idle connection or opens a new one when its turn comes, and
 * gets a handle whose destructor returns the connection. A background thread closes connections
 * that sat idle too long or grew too old, and sleeps on the same condition variable as the
 * borrowers. Opening and closing happen outside the lock, so slow file work does not block other
 * threads. The pool's statement helpers each borrow for a single call, while a transaction keeps
 * its connection until it ends.
 */
#include "core/store.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/log.h"
#include "core/migrations.h"

namespace core {

namespace {

using Clock = std::chrono::steady_clock;

// Applied to every new connection, in this order, right after it opens.
Result<> apply_connection_settings(sqlite::Connection& connection, const StoreOptions& options) {
  connection.set_busy_timeout(options.busy_timeout);
  QV_TRY_VOID(connection.fetch_one("PRAGMA journal_mode = WAL"));
  // SQLite keeps this switch per connection and not in the file, so every new connection has to
  // set it again.
  QV_TRY_VOID(connection.execute("PRAGMA foreign_keys = ON"));
  QV_TRY_VOID(connection.execute("PRAGMA synchronous = NORMAL"));
  return {};
}

}  // namespace

// The shared inside of a pool, kept alive by the pool and by every borrowed connection, so a connection
// handed back after the pool object is gone still closes cleanly.
struct PoolCore : std::enable_shared_from_this<PoolCore> {
  // `opened_at` stays with a connection through all its borrowings, while `idle_since` starts
  // afresh at each return; the two limits are measured from different points.
  struct IdleConnection {
    std::unique_ptr<sqlite::Connection> connection;
    Clock::time_point opened_at;
    Clock::time_point idle_since;
  };

  explicit PoolCore(StoreOptions store_options) : options(std::move(store_options)) {}

  Result<PooledConnection> acquire();
  void give_back(std::unique_ptr<sqlite::Connection> connection, Clock::time_point opened_at);
  Result<std::unique_ptr<sqlite::Connection>> open_connection() const;
  // The limit is inclusive: a connection exactly `max_lifetime` old counts as expired, which
  // matches the reaper's `until <= now`.
  bool expired(Clock::time_point opened_at, Clock::time_point now) const {
    return now - opened_at >= options.max_lifetime;
  }

  // Const after construction, so it is read without the mutex, for instance while a connection is
  // being opened.
  const StoreOptions options;
  mutable std::mutex mutex;
  std::condition_variable changed;                   // a connection came back, a slot freed or a waiter left
  std::deque<IdleConnection> idle;                   // guarded by mutex; most recently returned at the back
  std::size_t open_count = 0;                        // guarded by mutex; borrowed + idle
  std::deque<std::uint64_t> waiters;                 // guarded by mutex; tickets in arrival order
  std::uint64_t next_ticket = 0;                     // guarded by mutex
  bool closing = false;                              // guarded by mutex; tells the reaper to stop
};

// Called without the mutex held; the caller must already have counted the slot in `open_count`.
Result<std::unique_ptr<sqlite::Connection>> PoolCore::open_connection() const {
  QV_TRY(sqlite::Connection connection, sqlite::Connection::open(options.file));
  QV_TRY_VOID(apply_connection_settings(connection, options));
  return std::make_unique<sqlite::Connection>(std::move(connection));
}

// Only the borrower whose ticket is at the front looks at the pool; the others sleep until a
// change wakes them. That keeps arrival order even when a newcomer runs just as a connection comes
// back.
Result<PooledConnection> PoolCore::acquire() {
  // Declared before `lock`, so it is destroyed after it: the discarded connections close once the
  // mutex is free.
  std::vector<std::unique_ptr<sqlite::Connection>> to_close;  // closed after the lock is released
  std::unique_lock lock(mutex);
  const std::uint64_t ticket = next_ticket++;
  waiters.push_back(ticket);
  const auto deadline = Clock::now() + options.acquire_timeout;

  for (;;) {
    if (waiters.front() == ticket) {
      const auto now = Clock::now();
      while (!idle.empty()) {
        // Taking the most recently returned connection lets the ones at the front stay unused and
        // reach the idle time-out.
        IdleConnection candidate = std::move(idle.back());
        idle.pop_back();
        // The test before hand-out: a connection past its lifetime or stuck in a transaction is not reused.
        if (expired(candidate.opened_at, now) || candidate.connection->in_transaction()) {
          // Dropping the connection frees its slot, so if no idle one is left the check below can
          // open a replacement in the same pass.
          --open_count;
          to_close.push_back(std::move(candidate.connection));
          continue;
        }
        waiters.pop_front();
        // Wakes everyone, because the next ticket may now be at the front with another connection
        // or slot already there for it. Waking a single thread could pick one whose turn has not
        // come.
        changed.notify_all();
        return PooledConnection(shared_from_this(), std::move(candidate.connection), candidate.opened_at);
      }
      if (open_count < options.max_connections) {
        // The slot is reserved before the lock is released. With a limit of 4 and 3 open, the
        // count becomes 4 here, so a borrower arriving during the slow open waits instead of
        // opening a fifth.
        ++open_count;
        waiters.pop_front();
        changed.notify_all();
        lock.unlock();
        auto opened = open_connection();
        if (!opened) {
          lock.lock();
          // A failed open returns its reserved slot and wakes the waiters, or the pool would lose
          // capacity for good.
          --open_count;
          changed.notify_all();
          return std::unexpected(std::move(opened).error());
        }
        return PooledConnection(shared_from_this(), std::move(opened).value(), now);
      }
    }
    if (changed.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
      // The ticket may be anywhere in the queue, not just at the front. Left behind, it would
      // block every later borrower once it reached the front.
      waiters.erase(std::find(waiters.begin(), waiters.end(), ticket));
      changed.notify_all();
      return fail("pool timed out while waiting for an open connection");
    }
  }
}

void PoolCore::give_back(std::unique_ptr<sqlite::Connection> connection, Clock::time_point opened_at) {
  // A borrower that left a transaction open must not hand its locks to the next one.
  if (connection->in_transaction()) (void)connection->execute("ROLLBACK");
  const auto now = Clock::now();
  // Checked again after the rollback: if that failed, the transaction is still open and the
  // connection is discarded.
  const bool keep = !connection->in_transaction() && !expired(opened_at, now);
  {
    std::lock_guard lock(mutex);
    if (keep) {
      idle.push_back({std::move(connection), opened_at, now});
    } else {
      --open_count;
    }
    changed.notify_all();
  }
  // `connection` (when not kept) closes here, outside the lock.
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    // The connection held so far goes back first, as overwriting the pointer would close it
    // without lowering `open_count`.
    give_back();
    core_ = std::move(other.core_);
    connection_ = std::move(other.connection_);
    opened_at_ = other.opened_at_;
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() {
  // A moved-from handle has null pointers and returns nothing, so each connection goes back once.
  if (core_ && connection_) core_->give_back(std::move(connection_), opened_at_);
  core_.reset();
}

Transaction::~Transaction() {
  // Runs before the `connection_` member is destroyed, so the rollback is done by the time the
  // connection returns to the pool.
  if (open_) (void)connection_->execute("ROLLBACK");
}

Result<> Transaction::commit() {
  QV_TRY_VOID(connection_->execute("COMMIT"));
  // Cleared only after COMMIT succeeded; after a failure the destructor still rolls back.
  open_ = false;
  return {};
}

StorePool::StorePool(std::shared_ptr<PoolCore> core) : core_(std::move(core)) {
  // The thread uses `core_`, which is already initialised when the constructor body starts.
  reaper_ = std::thread([this] { reap_idle_connections(); });
}

StorePool::~StorePool() {
  {
    // Set under the mutex, so the reaper cannot miss the change between testing the flag and going
    // to sleep.
    std::lock_guard lock(core_->mutex);
    core_->closing = true;
  }
  core_->changed.notify_all();
  // The reaper reads members of this object and must end before they are destroyed. Connections
  // still borrowed keep the core alive on their own.
  reaper_.join();
}

Result<std::shared_ptr<StorePool>> StorePool::open(StoreOptions options) {
  // Must be owned by a shared_ptr before `acquire`, which calls `shared_from_this`.
  auto core = std::make_shared<PoolCore>(std::move(options));
  {
    // The first connection creates the file and proves the settings apply; it goes straight back.
    QV_TRY(PooledConnection first, core->acquire());
  }
  return std::shared_ptr<StorePool>(new StorePool(std::move(core)));
}

void StorePool::reap_idle_connections() {
  std::unique_lock lock(core_->mutex);
  while (!core_->closing) {
    const auto now = Clock::now();
    std::vector<std::unique_ptr<sqlite::Connection>> to_close;
    std::optional<Clock::time_point> next_check;
    for (auto it = core_->idle.begin(); it != core_->idle.end();) {
      const auto idle_until = it->idle_since + core_->options.idle_timeout;
      const auto live_until = it->opened_at + core_->options.max_lifetime;
      // Whichever limit comes first decides. With the default 10 and 30 minutes, a connection
      // opened at minute 0 and returned at minute 25 could idle until 35, but is closed at 30.
      const auto until = std::min(idle_until, live_until);
      if (until <= now) {
        to_close.push_back(std::move(it->connection));
        it = core_->idle.erase(it);
        --core_->open_count;
      } else {
        next_check = next_check ? std::min(*next_check, until) : until;
        ++it;
      }
    }
    if (!to_close.empty()) {
      core_->changed.notify_all();
      lock.unlock();
      to_close.clear();
      lock.lock();
      // The lock was released while closing, so the idle set and `closing` may have changed; start
      // over instead of sleeping on an outdated `next_check`.
      continue;
    }
    if (next_check) {
      // Any pool change also wakes the reaper, so a connection returned in the meantime enters the
      // next calculation.
      core_->changed.wait_until(lock, *next_check);
    } else {
      core_->changed.wait(lock);
    }
  }
}

Result<PooledConnection> StorePool::acquire() { return core_->acquire(); }

// The connection goes back when the call ends, so two calls in a row may run on different
// connections. Statements that belong together need `begin`.
Result<std::int64_t> StorePool::execute(std::string_view sql, const sqlite::Params& params) {
  QV_TRY(PooledConnection connection, acquire());
  return connection->execute(sql, params);
}

Result<std::vector<sqlite::Row>> StorePool::fetch_all(std::string_view sql, const sqlite::Params& params) {
  QV_TRY(PooledConnection connection, acquire());
  return connection->fetch_all(sql, params);
}

Result<std::optional<sqlite::Row>> StorePool::fetch_optional(std::string_view sql, const sqlite::Params& params) {
  QV_TRY(PooledConnection connection, acquire());
  return connection->fetch_optional(sql, params);
}

Result<sqlite::Row> StorePool::fetch_one(std::string_view sql, const sqlite::Params& params) {
  QV_TRY(PooledConnection connection, acquire());
  return connection->fetch_one(sql, params);
}

Result<Transaction> StorePool::begin() {
  QV_TRY(PooledConnection connection, acquire());
  // If this fails, no Transaction is built and the borrowed connection simply returns to the pool.
  QV_TRY_VOID(connection->execute("BEGIN IMMEDIATE"));
  return Transaction(std::move(connection));
}

std::size_t StorePool::open_connections() const {
  std::lock_guard lock(core_->mutex);
  return core_->open_count;
}

std::size_t StorePool::waiting_borrowers() const {
  std::lock_guard lock(core_->mutex);
  return core_->waiters.size();
}

namespace db {

Result<std::shared_ptr<StorePool>> init_pool(StoreOptions options) {
  QV_TRY(std::shared_ptr<StorePool> pool, StorePool::open(std::move(options)));
  {
    // Borrowed in its own block, so the connection is back before the caller gets the pool; with a
    // limit of 1 the caller's first acquire would otherwise wait.
    QV_TRY(PooledConnection connection, pool->acquire());
    QV_TRY_VOID(run_migrations(*connection, embedded_migrations()));
  }
  core::log("quorvane_core::store").debug("store open and migrated");
  return pool;
}

Result<std::shared_ptr<StorePool>> init_pool(const std::filesystem::path& file) {
  StoreOptions options;
  options.file = file;
  return init_pool(std::move(options));
}

}  // namespace db

}  // namespace core
