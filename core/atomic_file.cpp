/*
 * Replaces files through a staged copy, using the POSIX calls directly. A caller goes through
 * `begin`, `append`, `finish` and `replace_target` in that order, since `finish` closes the
 * descriptor that `append` writes to and the rename must not come before the flush. `placed_`
 * records whether the temporary file still needs removing, and the destructor acts on it.
 * `write_file_atomically` runs the whole sequence and returns at the first step that fails.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/utf8_lossy.h"

namespace core {
namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& path) { return utf8_lossy(path.native()); }

std::string write_error(const fs::path& path) { return os_error("could not write " + shown(path)); }

}  // namespace

StagedFile::StagedFile(fs::path target, fs::path temporary, Fd fd, mode_t mode)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd)), mode_(mode) {}

// Marks the source as placed, so that its destructor does not unlink the file that now belongs to
// the new object.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::move(other.fd_)),
      mode_(other.mode_),
      placed_(std::exchange(other.placed_, true)) {}

StagedFile::~StagedFile() {
  if (!placed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

Result<StagedFile> StagedFile::begin(const fs::path& path, mode_t mode, ExistingMode existing) {
  fs::path target = path;
  if (existing == ExistingMode::keep) {
    struct stat info {};
    // Without an existing file the given `mode` stands. The mask drops the file type: 0100640
    // becomes 0640.
    if (::stat(target.c_str(), &info) == 0) mode = info.st_mode & 0777;
  }
  // The temporary file has to share the target's folder because a rename cannot cross file
  // systems.
  fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  // `mkostemp` writes the chosen name over the X's, so it needs a writable, null-terminated
  // buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) return fail(write_error(target));
  return StagedFile(std::move(target), fs::path(name.data()), std::move(fd), mode);
}

Result<void> StagedFile::append(std::span<const std::uint8_t> bytes) {
  return write_all(fd_.get(), bytes, "could not write " + shown(target_));
}

Result<void> StagedFile::append(std::string_view bytes) {
  return write_all(fd_.get(), bytes, "could not write " + shown(target_));
}

Result<void> StagedFile::finish() {
  // `mkostemp` creates the file as 0600, and `fchmod` ignores the umask. It comes before `fsync`
  // so that the mode is flushed too.
  if (::fchmod(fd_.get(), mode_) != 0 || ::fsync(fd_.get()) != 0 || !fd_.close()) return fail(write_error(target_));
  return {};
}

Result<void> StagedFile::replace_target() {
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(os_error("could not replace " + shown(target_)));
  placed_ = true;
  return {};
}

Result<void> sync_folder(const fs::path& folder) {
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) return fail(os_error("could not flush " + shown(folder)));
  return {};
}

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes, mode_t mode, ExistingMode existing) {
  QV_TRY(StagedFile staged, StagedFile::begin(path, mode, existing));
  QV_TRY_VOID(staged.append(bytes));
  QV_TRY_VOID(staged.finish());
  QV_TRY_VOID(staged.replace_target());
  return sync_folder(staged.target().parent_path());
}

}  // namespace core
