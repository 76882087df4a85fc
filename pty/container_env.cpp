#include "pty/container_env.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace pty::container {
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !core::is_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_env() { return env_text("HOME"); }

core::Result<> write_whole_file(const std::filesystem::path& file, std::string_view text) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return core::fail("could not write " + display_path(file) + ": " + std::strerror(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string cause = std::strerror(errno);
      ::close(fd);
      return core::fail("could not write " + display_path(file) + ": " + cause);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return core::fail("could not write " + display_path(file) + ": " + std::strerror(errno));
  return {};
}

core::Result<> create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return core::fail("could not create " + display_path(folder) + ": " + error.message());
  return {};
}

}  // namespace pty::container
