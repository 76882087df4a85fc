// Replacing a file so that readers see the old content or the new, never a part: the text goes to a
// temporary file beside it, is flushed to disk, and is renamed over the old one.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace git_files {

// The new file gets mode 0600; on failure the old file is untouched and the temporary one removed.
core::Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace git_files
