// A small RAII layer over the SQLite C API: one connection, its prepared statements, bound parameters
// and the rows they read. Errors carry the SQL engine's own message, which callers hand on unchanged.
//
// Thread-safety: a Connection is used by one thread at a time (the store pool hands each connection to
// one borrower); nothing here is shared between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace core::sqlite {

using Blob = std::vector<std::uint8_t>;

// One SQL value as it is bound or read. Text is bytes as given (SQLite does not check UTF-8).
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;
using Params = std::vector<Value>;

// One result row. Reading a column as the wrong kind converts it the way SQLite does (NULL reads as 0
// or empty); the optional readers tell NULL apart.
class Row {
 public:
  explicit Row(std::vector<Value> values) : values_(std::move(values)) {}

  std::size_t size() const { return values_.size(); }
  const Value& at(std::size_t column) const { return values_.at(column); }
  bool is_null(std::size_t column) const { return std::holds_alternative<std::nullptr_t>(at(column)); }

  std::int64_t integer(std::size_t column) const;
  std::string text(std::size_t column) const;
  Blob blob(std::size_t column) const;
  std::optional<std::int64_t> optional_integer(std::size_t column) const;
  std::optional<std::string> optional_text(std::size_t column) const;

 private:
  std::vector<Value> values_;
};

// An open database connection with a cache of its prepared statements. Move-only.
class Connection {
 public:
  // Opens read-write, creating the file when it is missing.
  static Result<Connection> open(const std::filesystem::path& file);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  void set_busy_timeout(std::chrono::milliseconds timeout);

  // Runs a script of one or more statements without parameters (embedded SQL only).
  Result<> execute_script(std::string_view sql);

  // Runs one statement with bound parameters and discards any rows; answers the rows it changed.
  Result<std::int64_t> execute(std::string_view sql, const Params& params = {});
  Result<std::vector<Row>> fetch_all(std::string_view sql, const Params& params = {});
  Result<std::optional<Row>> fetch_optional(std::string_view sql, const Params& params = {});
  // Fails with a readable text when the statement yields no row.
  Result<Row> fetch_one(std::string_view sql, const Params& params = {});

  // True while a transaction is open on this connection.
  bool in_transaction() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  // Runs the statement, calling `on_row` for each row; stops early when `on_row` returns false.
  template <class OnRow>
  Result<std::int64_t> run(std::string_view sql, const Params& params, OnRow on_row);
  Result<sqlite3_stmt*> prepared(std::string_view sql);
  Error last_error() const;
  void close();

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace core::sqlite
