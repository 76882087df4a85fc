// The small POSIX pieces every module needs: an owning file descriptor, a write that finishes, the
// system's error text, and a copy of this process's environment.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace core {

// Owns one file descriptor and closes it when it goes away, unless released. Not thread-safe.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  // Closes now and answers whether the close succeeded: a failing close can report a lost delayed write.
  bool close();

 private:
  int fd_;
};

// "<what>: <the system's text for errno>", read at the call.
std::string os_error(std::string_view what);
// The same for a given error number.
std::string os_error(std::string_view what, int error_number);

// Writes every byte, repeating partial and interrupted writes. Fails with "<what>: <the system's text>";
// the bytes written before the failure stay written.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes, std::string_view what = "write failed");
Result<void> write_all(int fd, std::string_view bytes, std::string_view what = "write failed");

// This process's environment as name → value; entries without a name are left out.
std::map<std::string, std::string> environment_copy();

}  // namespace core
