/*
 * Runs SQL on one SQLite connection and copies the results into `Value` variants. Parameterised
 * statements go through `run`, which gets a cached handle from `prepared`, leases it, binds the
 * parameters, steps it and hands each row to a callback. `execute`, `fetch_all` and
 * `fetch_optional` differ mainly in that callback, and `fetch_one` builds on `fetch_optional`.
 * Scripts bypass the cache and go straight to `sqlite3_exec`. The connection owns the cached
 * handles and finalizes them before it closes the database.
 */
#include "core/sqlite.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include <sqlite3.h>

namespace core::sqlite {

namespace {

// Joins several lambdas into one visitor, so `std::visit` picks the lambda by the type the variant
// holds.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Resets a statement when the borrower is done with it, so the cached statement releases its read lock
// and forgets its parameters whatever path the caller leaves by.
class StatementLease {
 public:
  explicit StatementLease(sqlite3_stmt* statement) : statement_(statement) {}
  StatementLease(const StatementLease&) = delete;
  StatementLease& operator=(const StatementLease&) = delete;
  ~StatementLease() {
    sqlite3_reset(statement_);
    // A reset keeps the bound values, so clearing them takes a call of its own.
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3_stmt* statement_;
};

// Returns SQLite's result code for the caller to check; `index` counts from 1.
int bind_value(sqlite3_stmt* statement, int index, const Value& value) {
  return std::visit(
      Overloaded{
          [&](std::nullptr_t) { return sqlite3_bind_null(statement, index); },
          [&](std::int64_t v) { return sqlite3_bind_int64(statement, index, v); },
          [&](double v) { return sqlite3_bind_double(statement, index, v); },
          [&](const std::string& v) {
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the string need not outlive the
            // call. An empty string still has a non-null `data()`, so it binds as empty text and
            // not as NULL.
            return sqlite3_bind_text64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          },
          [&](const Blob& v) {
            // A null pointer would bind NULL; an empty blob must stay an empty blob.
            if (v.empty()) return sqlite3_bind_zeroblob(statement, index, 0);
            return sqlite3_bind_blob64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT);
          },
      },
      value);
}

// The type stored in the current row decides, not the declared column type, so one column can
// yield different alternatives from row to row.
Value column_value(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      // The length is asked for after the text, because fetching the text may convert it and
      // change its size. Passing the length also keeps embedded zero bytes.
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      // SQLite returns a null pointer for an empty blob; with a length of 0 the range is empty and
      // so is the result.
      return Blob(data, data + sqlite3_column_bytes(statement, column));
    }
    default:
      return nullptr;
  }
}

// Copies every column, because SQLite's own pointers become invalid at the next step or reset.
Row read_row(sqlite3_stmt* statement) {
  const int columns = sqlite3_column_count(statement);
  std::vector<Value> values;
  values.reserve(static_cast<std::size_t>(columns));
  for (int column = 0; column < columns; ++column) values.push_back(column_value(statement, column));
  return Row(std::move(values));
}

// True for empty text as well. The lambda takes unsigned char because `std::isspace` is undefined
// for negative values, which bytes above 127 could otherwise become.
bool only_space(const char* text) {
  return std::all_of(text, text + std::char_traits<char>::length(text),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

// Text is read up to its first non-digit, so "12abc" gives 12 and "abc" gives 0. A double loses
// its fraction, 2.9 becoming 2, and a blob gives 0 whatever it holds. A column past the end throws
// from `at`.
std::int64_t Row::integer(std::size_t column) const {
  return std::visit(Overloaded{
                        [](std::nullptr_t) -> std::int64_t { return 0; },
                        [](std::int64_t v) { return v; },
                        [](double v) { return static_cast<std::int64_t>(v); },
                        [](const std::string& v) -> std::int64_t { return std::strtoll(v.c_str(), nullptr, 10); },
                        [](const Blob&) -> std::int64_t { return 0; },
                    },
                    at(column));
}

std::string Row::text(std::size_t column) const {
  return std::visit(Overloaded{
                        [](std::nullptr_t) { return std::string(); },
                        [](std::int64_t v) { return std::to_string(v); },
                        [](double v) { return std::to_string(v); },
                        [](const std::string& v) { return v; },
                        [](const Blob& v) { return std::string(v.begin(), v.end()); },
                    },
                    at(column));
}

// Anything but a blob goes through `text` first, so the integer 42 becomes the two bytes '4' and
// '2', and NULL becomes an empty blob.
Blob Row::blob(std::size_t column) const {
  const Value& value = at(column);
  if (const auto* bytes = std::get_if<Blob>(&value)) return *bytes;
  // `this->` is needed because the local variable hides the method of the same name.
  std::string text = this->text(column);
  return Blob(text.begin(), text.end());
}

std::optional<std::int64_t> Row::optional_integer(std::size_t column) const {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

std::optional<std::string> Row::optional_text(std::size_t column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

Result<Connection> Connection::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  // The pool hands a connection to one thread at a time, so SQLite's own per-connection mutex is not needed.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed. The
    // text is copied first, since closing frees it; closing a null handle does nothing.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(message);
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statements_(std::move(other.statements_)) {
  // A moved-from map has unspecified contents; any handle left in it would be finalized a second
  // time by `other`.
  other.statements_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    statements_ = std::move(other.statements_);
    other.statements_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

// Statements go first, since SQLite keeps a connection alive while any of its statements is
// unfinalized. A second call finds an empty map and a null handle and does nothing.
void Connection::close() {
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  statements_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

// Reads the message of the latest failed call on this connection, so call it before anything else
// uses `db_`.
Error Connection::last_error() const { return Error(sqlite3_errmsg(db_)); }

Result<> Connection::execute_script(std::string_view sql) {
  // A string_view need not end in a zero byte, which `sqlite3_exec` relies on.
  const std::string script(sql);
  char* message = nullptr;
  // Execution stops at the first failing statement and does not by itself undo the ones before it.
  if (sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return fail(std::move(text));
  }
  return {};
}

// The exact text is the key, so a change in spacing makes a second entry. Entries stay until
// `close`; the cache keeps ownership and callers must not finalize the handle.
Result<sqlite3_stmt*> Connection::prepared(std::string_view sql) {
  std::string key(sql);
  if (auto found = statements_.find(key); found != statements_.end()) return found->second;
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                         &tail) != SQLITE_OK) {
    return std::unexpected(last_error());
  }
  // A second statement in the text would be silently skipped; refuse it instead.
  if (tail != nullptr && !only_space(tail)) {
    // The handle is not in the cache yet, so nothing else would free it.
    sqlite3_finalize(statement);
    return fail("only one statement may be run at a time: " + key);
  }
  statements_.emplace(std::move(key), statement);
  return statement;
}

// Equal text shares one handle, so `on_row` must not run the same SQL on this connection while
// rows are being read.
template <class OnRow>
Result<std::int64_t> Connection::run(std::string_view sql, const Params& params, OnRow on_row) {
  QV_TRY(sqlite3_stmt * statement, prepared(sql));
  StatementLease lease(statement);
  // SQLite would silently treat an unbound parameter as NULL, so a wrong count is refused before
  // anything runs.
  if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(statement)) {
    return fail("statement expects " + std::to_string(sqlite3_bind_parameter_count(statement)) +
                " parameters, got " + std::to_string(params.size()));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so `params[0]` binds to index 1.
    if (bind_value(statement, static_cast<int>(i + 1), params[i]) != SQLITE_OK) return std::unexpected(last_error());
  }
  for (;;) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) break;
    // The error is copied into the return value before the lease's destructor resets the
    // statement.
    if (rc != SQLITE_ROW) return std::unexpected(last_error());
    if (!on_row(statement)) break;
  }
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

Result<std::int64_t> Connection::execute(std::string_view sql, const Params& params) {
  return run(sql, params, [](sqlite3_stmt*) { return true; });
}

Result<std::vector<Row>> Connection::fetch_all(std::string_view sql, const Params& params) {
  std::vector<Row> rows;
  QV_TRY_VOID(run(sql, params, [&](sqlite3_stmt* statement) {
    rows.push_back(read_row(statement));
    return true;
  }));
  return rows;
}

Result<std::optional<Row>> Connection::fetch_optional(std::string_view sql, const Params& params) {
  std::optional<Row> row;
  QV_TRY_VOID(run(sql, params, [&](sqlite3_stmt* statement) {
    row.emplace(read_row(statement));
    // Returning false ends the loop after the first row; the lease then resets the statement, and
    // later rows are not read.
    return false;
  }));
  return row;
}

Result<Row> Connection::fetch_one(std::string_view sql, const Params& params) {
  QV_TRY(std::optional<Row> row, fetch_optional(sql, params));
  if (!row) return fail("no rows returned by a query that expected to return at least one row");
  return std::move(*row);
}

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK. Some errors make
// it roll back on its own, and this then turns false too.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace core::sqlite
