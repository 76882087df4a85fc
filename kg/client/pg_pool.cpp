/*
 * Lends libpq connections to threads in arrival order and runs statements on them, waiting on the
 * socket up to a deadline. Pool::exec takes a Lease from acquire, runs the statement on its
 * Connection, and the Lease's destructor hands the connection back through give_back. acquire
 * reuses an idle connection or opens one through connect; open_ counts a connection from before it
 * is opened until it is dropped, so the limit holds while lock_ is released. A connection whose
 * protocol state is in doubt is marked broken_ and closed instead of reused.
 */
#include "kg/client/pg_pool.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <charconv>

#include "core/log.h"

namespace kg {
namespace {

auto& logger() { return core::log("quorvane_kg::pool"); }

std::string trimmed_message(const char* text) {
  std::string message = text != nullptr ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

// Waits until the socket is ready for `events` or the deadline passes; false on time-out.
bool wait_socket(int socket, short events, std::optional<Clock::time_point> deadline) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      // Whole milliseconds count: with 0.6 ms left the cast gives 0 and the wait ends as a
      // time-out. The rest is worked out anew each round, so a signal that interrupts poll does
      // not extend the deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      timeout_ms = static_cast<int>(left);
    }
    pollfd entry{socket, events, 0};
    int ready = ::poll(&entry, 1, timeout_ms);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // let libpq report the socket's error
  }
}

}  // namespace

Rows::Rows(PGresult* result) : result_(result) {}
Rows::~Rows() {
  if (result_ != nullptr) PQclear(result_);
}
// The source is left null so that its destructor does not clear the same result again.
Rows::Rows(Rows&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }

int Rows::size() const { return PQntuples(result_); }

int Rows::affected() const {
  const char* count = PQcmdTuples(result_);
  int value = 0;
  // A statement without a row count, such as SET, yields an empty text; from_chars then fails and
  // value stays 0.
  std::from_chars(count, count + std::char_traits<char>::length(count), value);
  return value;
}

core::Result<int> Rows::column(std::string_view name) const {
  // PQfnumber folds an unquoted name to lower case; the added quotes make the match exact.
  int index = PQfnumber(result_, std::string("\"").append(name).append("\"").c_str());
  if (index < 0) return core::fail("no column " + std::string(name));
  return index;
}

bool Rows::is_null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

std::string Rows::text(int row, int column) const {
  return std::string(PQgetvalue(result_, row, column), static_cast<std::size_t>(PQgetlength(result_, row, column)));
}

std::optional<std::string> Rows::optional_text(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  return text(row, column);
}

core::Result<std::int64_t> Rows::int64(int row, int column) const {
  if (is_null(row, column)) return core::fail("unexpected NULL in column " + std::string(PQfname(result_, column)));
  std::string value = text(row, column);
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The number has to use up the whole text: "12.5" stops at the point and fails, as does a value
  // beyond 64 bits.
  if (error != std::errc() || end != value.data() + value.size()) {
    return core::fail("column " + std::string(PQfname(result_, column)) + " is not an integer: " + value);
  }
  return number;
}

Connection::~Connection() { PQfinish(conn_); }

bool Connection::healthy() const { return !broken_ && PQstatus(conn_) == CONNECTION_OK; }

core::Result<Rows> Connection::exec(std::string_view sql, const Params& params,
                                    std::optional<Clock::time_point> deadline) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
  std::string statement(sql);
  if (PQsendQueryParams(conn_, statement.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                        nullptr, 0) == 0) {
    broken_ = true;
    return core::fail(trimmed_message(PQerrorMessage(conn_)));
  }
  while (PQflush(conn_) == 1) {
    if (!wait_socket(PQsocket(conn_), POLLOUT | POLLIN, deadline)) {
      broken_ = true;
      return core::fail("statement timed out");
    }
  }
  PGresult* last = nullptr;
  for (;;) {
    while (PQisBusy(conn_) != 0) {
      // After a time-out, results of the old statement may still arrive, so the connection cannot
      // carry another one; broken_ makes give_back close it.
      if (!wait_socket(PQsocket(conn_), POLLIN, deadline)) {
        if (last != nullptr) PQclear(last);
        broken_ = true;
        return core::fail("statement timed out");
      }
      if (PQconsumeInput(conn_) == 0) {
        if (last != nullptr) PQclear(last);
        broken_ = true;
        return core::fail(trimmed_message(PQerrorMessage(conn_)));
      }
    }
    // libpq takes a new statement only once PQgetResult has returned null, so the loop drains to
    // the end and keeps the last result.
    PGresult* next = PQgetResult(conn_);
    if (next == nullptr) break;
    if (last != nullptr) PQclear(last);
    last = next;
  }
  last_used = Clock::now();
  if (last == nullptr) return core::fail(trimmed_message(PQerrorMessage(conn_)));
  auto status = PQresultStatus(last);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
    std::string message = trimmed_message(PQresultErrorMessage(last));
    if (message.starts_with("ERROR:  ")) message.erase(0, 8);
    PQclear(last);
    // An SQL error such as a constraint violation leaves the connection usable; it counts as
    // broken only when the link itself is lost.
    if (PQstatus(conn_) != CONNECTION_OK) broken_ = true;
    return core::fail(message.empty() ? "statement failed" : message);
  }
  return Rows(last);
}

Lease::~Lease() {
  // A moved-from Lease holds null pointers, so just its final holder gives the connection back.
  if (pool_ && connection_) pool_->give_back(std::move(connection_));
}

std::shared_ptr<Pool> Pool::create(PgUrl url, PoolSettings settings) {
  return std::make_shared<Pool>(std::move(url), settings);
}

Pool::~Pool() = default;

bool Pool::expired(const Connection& connection, Clock::time_point now) const {
  // With the defaults, a connection used once a minute passes the idle test but is still retired
  // when older than 1800 s.
  return now - connection.last_used > settings_.idle_timeout || now - connection.created() > settings_.max_lifetime;
}

core::Result<Lease> Pool::acquire(std::optional<Clock::time_point> caller_deadline) {
  auto started = Clock::now();
  auto deadline = started + settings_.acquire_timeout;
  if (caller_deadline) deadline = std::min(deadline, *caller_deadline);
  auto warn_if_slow = [&] {
    auto took = Clock::now() - started;
    if (took > settings_.slow_acquire_warning) {
      logger().warn("slow graph connection acquire: {} ms",
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    }
  };
  std::unique_lock lock(lock_);
  // A newcomer queues even when a connection is idle, so it cannot overtake a thread already
  // waiting.
  std::uint64_t ticket = next_ticket_++;
  waiters_.push_back(ticket);
  auto leave_queue = [&] {
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), ticket));
    changed_.notify_all();
  };
  for (;;) {
    if (waiters_.front() == ticket) {
      while (!idle_.empty()) {
        std::unique_ptr<Connection> connection = std::move(idle_.front());
        idle_.pop_front();
        if (expired(*connection, Clock::now())) {
          --open_;
          lock.unlock();
          connection.reset();
          lock.lock();
          continue;
        }
        // Leaving the queue first lets the next waiter go on while this thread checks its
        // connection with the server, unlocked.
        leave_queue();
        lock.unlock();
        // Checked before it is lent: a connection the server dropped is replaced, not handed out.
        if (connection->healthy() && connection->exec("", {}, deadline)) {
          warn_if_slow();
          return Lease(shared_from_this(), std::move(connection));
        }
        connection.reset();
        lock.lock();
        --open_;
        // Back at the front, this thread keeps its turn, and leave_queue will find the ticket to
        // erase.
        waiters_.push_front(ticket);
      }
      if (open_ < settings_.max_connections) {
        // The place is taken before unlocking: with 7 open and a limit of 8, the next thread sees
        // 8 and waits.
        ++open_;
        leave_queue();
        lock.unlock();
        auto connected = connect(deadline);
        if (!connected) {
          std::lock_guard relock(lock_);
          // leave_queue woke the waiters while this place was still taken, so they are woken again
          // now that it is free.
          --open_;
          changed_.notify_all();
          return std::unexpected(connected.error());
        }
        warn_if_slow();
        return Lease(shared_from_this(), std::move(connected).value());
      }
    }
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
      // A ticket left behind would reach the front and hold up everyone after it.
      leave_queue();
      return core::fail("pool timed out while waiting for an open connection");
    }
  }
}

core::Result<Rows> Pool::exec(std::string_view sql, const Params& params, std::optional<Clock::time_point> deadline) {
  // The lease ends on return, yet the rows stay valid because they own their PGresult.
  QV_TRY(Lease lease, acquire(deadline));
  return lease->exec(sql, params, deadline);
}

core::Result<std::unique_ptr<Connection>> Pool::connect(Clock::time_point deadline) {
  PGconn* conn = PQconnectStart(url_.text.c_str());
  if (conn == nullptr) return core::fail("out of memory while connecting to the graph");
  auto connection = std::make_unique<Connection>(conn, Clock::now());
  if (PQstatus(conn) == CONNECTION_BAD) return core::fail(trimmed_message(PQerrorMessage(conn)));
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) return core::fail(trimmed_message(PQerrorMessage(conn)));
    short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    // The socket is asked for each round because PQconnectPoll may move on to another one.
    if (!wait_socket(PQsocket(conn), events, deadline)) {
      return core::fail("pool timed out while waiting for an open connection");
    }
    state = PQconnectPoll(conn);
  }
  // Times travel as text; reading them in UTC keeps every answer in one zone.
  auto set_zone = connection->exec("SET TimeZone = 'UTC'", {}, deadline);
  if (!set_zone) return std::unexpected(set_zone.error());
  connection->last_used = Clock::now();
  return connection;
}

void Pool::give_back(std::unique_ptr<Connection> connection) {
  std::unique_lock lock(lock_);
  // A lease dropped in the middle of a transaction would pass that transaction to the next
  // borrower, so its connection is closed and its place freed.
  if (!connection->healthy() || PQtransactionStatus(connection->conn_) != PQTRANS_IDLE) {
    --open_;
    changed_.notify_all();
    lock.unlock();
    return;  // the connection closes as it goes out of scope
  }
  connection->last_used = Clock::now();
  idle_.push_back(std::move(connection));
  changed_.notify_all();
}

}  // namespace kg
