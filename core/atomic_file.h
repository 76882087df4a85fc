// Replacing a file so that a reader, or the disk after a crash, sees the old bytes or the new ones and
// never a mix: the new bytes go to a temporary file in the same folder, are flushed, and the temporary
// file is renamed over the target; the folder is flushed last so the rename itself survives a crash.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/posix.h"
#include "core/result.h"

namespace core {

// Whose permission bits the new file gets.
enum class ExistingMode {
  replace,  // the mode given
  keep,     // the replaced file's, when there is one (else the mode given)
};

// A new version of one file, written beside it and not yet in place. Destroying it before
// `replace_target` removes the temporary file. Not thread-safe.
class StagedFile {
 public:
  // Creates the temporary file beside `target` (a symbolic link there is replaced, not followed). The
  // file gets `mode` exactly, not narrowed by the umask.
  static Result<StagedFile> begin(const std::filesystem::path& target, mode_t mode,
                                  ExistingMode existing = ExistingMode::replace);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  Result<void> append(std::span<const std::uint8_t> bytes);
  Result<void> append(std::string_view bytes);
  // Sets the mode, flushes the bytes to disk and closes the temporary file.
  Result<void> finish();
  // Renames the finished temporary file over the target. The folder is not flushed: see `sync_folder`.
  Result<void> replace_target();

  const std::filesystem::path& target() const { return target_; }

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path temporary, Fd fd, mode_t mode);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  Fd fd_;
  mode_t mode_;
  bool placed_ = false;
};

// Flushes a folder's entries (renames and new files) to disk.
Result<void> sync_folder(const std::filesystem::path& folder);

// Writes `bytes` as the whole new content of `path` in one step. Errors name the file and the system's
// reason ("could not write <path>: ..."); on any error the old file is as it was and no temporary file
// is left behind.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644,
                                   ExistingMode existing = ExistingMode::replace);

}  // namespace core
