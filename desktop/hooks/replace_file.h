// Replacing an agent tool's file whole, the way a user's dotfile set-up expects: a symbolic link is
// followed to the file it names, missing folders are created, the file's mode is kept, and the content
// is swapped in atomically (core/atomic_file.h).
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace desktop::hooks {

// The file a write to `path` lands in: the target of a symbolic link (followed to its end), else `path`.
std::filesystem::path write_target(const std::filesystem::path& path);

// A new file gets mode 0644.
core::Result<void> replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace desktop::hooks
