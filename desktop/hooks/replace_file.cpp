#include "desktop/hooks/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace desktop::hooks {
namespace {

core::Error os_error(const std::string& what, const std::filesystem::path& path) {
  return core::Error(what + " " + path.string() + ": " + std::strerror(errno));
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t wrote = ::write(fd, content.data(), content.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Read without umask(2), which would change the mask for every thread while it looks.
mode_t process_umask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  unsigned mask = 022;
  if (status != nullptr) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    }
    std::fclose(status);
  }
  return static_cast<mode_t>(mask);
}

}  // namespace

std::filesystem::path write_target(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path target = path;
  // A bounded walk: a link loop ends at the last link, whose write then fails with the system's text.
  for (int hop = 0; hop < 40 && std::filesystem::is_symlink(target, error); ++hop) {
    auto next = std::filesystem::read_symlink(target, error);
    if (error) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

core::Result<void> replace_file(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path target = write_target(path);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return core::fail("failed to create " + folder.string() + ": " + error.message());

  mode_t mode = 0666 & ~process_umask();
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(os_error("failed to create a temporary file beside", target));
  auto abandon = [&](const std::string& what) {
    core::Error failure = os_error(what, target);
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(failure));
  };
  if (::fchmod(fd, mode) != 0) return abandon("failed to set the mode of");
  if (!write_all(fd, content)) return abandon("failed to write");
  if (::fsync(fd) != 0) return abandon("failed to flush");
  if (::close(fd) != 0) {
    core::Error failure = os_error("failed to write", target);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(failure));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    core::Error failure = os_error("failed to replace", target);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(failure));
  }
  // The rename itself survives a crash only once the folder is on disk.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace desktop::hooks
