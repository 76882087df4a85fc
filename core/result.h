// Errors as values. Every fallible operation in Quorvane returns `Result<T>`: either the value or an
// `Error` whose message is readable as it stands, because it reaches the interface unchanged. Beside the
// message an error carries its kind, for callers that act on what went wrong rather than show it.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace core {

enum class ErrorKind { not_found, invalid, io, timeout, unauthorized, conflict, other };

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::other;

  Error() = default;
  explicit Error(std::string text, ErrorKind what = ErrorKind::other) : message(std::move(text)), kind(what) {}
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::other) {
  return std::unexpected(Error(std::move(message), kind));
}

}  // namespace core

// Propagates an error out of the enclosing function that returns a Result:
//   QV_TRY(auto rows, store.list());   or   QV_TRY_VOID(store.save(state));
#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)
#define QV_TRY_IMPL(tmp, decl, expr)                           \
  auto tmp = (expr);                                           \
  if (!tmp) return std::unexpected(std::move(tmp).error());    \
  decl = std::move(tmp).value()
#define QV_TRY(decl, expr) QV_TRY_IMPL(QV_CONCAT(qv_try_, __LINE__), decl, expr)
#define QV_TRY_VOID(expr)                                                   \
  do {                                                                      \
    auto qv_try_void_ = (expr);                                             \
    if (!qv_try_void_) return std::unexpected(std::move(qv_try_void_).error()); \
  } while (0)
