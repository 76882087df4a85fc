/*
 * Wraps a few POSIX calls so that callers get owned descriptors, complete writes and errors as
 * Result values or text instead of raw return codes and errno.
 */
#include "core/posix.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace core {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool Fd::close() {
  if (fd_ < 0) return true;
  // The member is cleared before the call, so even after a failed close the destructor will not
  // close a number that may since belong to another file.
  return ::close(std::exchange(fd_, -1)) == 0;
}

std::string os_error(std::string_view what) { return os_error(what, errno); }

std::string os_error(std::string_view what, int error_number) {
  return std::string(what) + ": " + std::strerror(error_number);
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes, std::string_view what) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(what));
    }
    // Drops what was accepted: if 4 of 10 bytes went out, the next round offers the last 6.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> write_all(int fd, std::string_view bytes, std::string_view what) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), what);
}

std::map<std::string, std::string> environment_copy() {
  std::map<std::string, std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view pair(*entry);
    auto equals = pair.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    env.emplace(std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1)));  // the first wins, as for getenv
  }
  return env;
}

}  // namespace core
