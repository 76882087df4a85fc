// Small readers of the program's environment and path texts, shared by the secure-container code and the
// colour themes: a variable counts only when it is valid UTF-8, and host paths are handed to docker in
// their display form.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/utf8_lossy.h"

namespace pty::container {

// The variable's value when it is set and valid UTF-8; none otherwise.
std::optional<std::string> env_text(const char* name);

// `HOME` when set and valid UTF-8 (it may be empty); none otherwise.
std::optional<std::string> home_env();

// A path's display form: its bytes with invalid UTF-8 replaced.
inline std::string display_path(const std::filesystem::path& path) { return core::utf8_lossy(path.native()); }

// Creates the folder with all missing parents; the error names the folder and the cause.
core::Result<> create_folders(const std::filesystem::path& folder);

}  // namespace pty::container
