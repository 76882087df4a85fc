// Replacing a file's whole content atomically: a temporary file in the same folder, written, flushed to
// disk and renamed over the target, so a reader or a crash sees the old content or the new one, never
// a mix. A symbolic link is followed, and the target's permission bits are kept.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace desktop::hooks {

// The file a write to `path` lands in: the target of a symbolic link (followed to its end), else `path`.
std::filesystem::path write_target(const std::filesystem::path& path);

// Creates the missing parent folders, then replaces the file. A new file gets mode 0666 before the umask.
core::Result<void> replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace desktop::hooks
