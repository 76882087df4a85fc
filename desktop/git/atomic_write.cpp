/*
 * Replaces a file's text in one step: the text goes to a temporary file beside the target, is
 * flushed, and is then renamed over it. A failure before the rename removes the temporary file and
 * leaves the target as it was.
 */
#include "desktop/git/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace git_files {
namespace {

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

core::Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  // Same folder, because a rename cannot cross file systems; `mkostemp` fills in the X's in place.
  std::string temporary = path.string() + ".tmp-XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return core::fail(os_error("couldn't create a file beside " + path.string()));
  auto abandon = [&](const std::string& what) {
    // Built first, since `close` and `unlink` may overwrite `errno`.
    auto error = core::fail(os_error(what));
    ::close(fd);
    ::unlink(temporary.c_str());
    return error;
  };
  // A write may be partial: if 4 of 10 bytes go out, the next round sends 6 from offset 4.
  for (std::size_t written = 0; written < text.size();) {
    ssize_t put = ::write(fd, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return abandon("couldn't write " + path.string());
    written += static_cast<std::size_t>(put);
  }
  if (::fsync(fd) != 0) return abandon("couldn't flush " + path.string());
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    return core::fail(os_error("couldn't write " + path.string()));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    auto error = core::fail(os_error("couldn't replace " + path.string()));
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename itself reaches the disk with the folder's entry.
  int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failure here is not reported, as the target is already replaced.
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace git_files
