// The three Claude Code colour themes that match the cockpit's appearances (dark, light, high contrast).
// They are installed on the host at every start and copied into the secure sandbox image, whose tag
// mixes in `fingerprint()` so a changed palette yields a new image.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace pty::themes {

struct ThemeFile {
  std::string file_name;  // "quorvane-nightfall.json", ...
  std::string content;    // the file's exact text, ending with a newline
};

// The three files in their fixed order: nightfall, daybreak, high contrast.
const std::vector<ThemeFile>& files();

// Creates `folder`/themes with its missing parents and writes the three files there, each replaced whole, in
// order; the first failure ends it and files written before it stay.
core::Result<> install_into(const std::filesystem::path& folder);

// The sandbox image's build context takes the themes the same way.
inline core::Result<> write_into_build_context(const std::filesystem::path& folder) { return install_into(folder); }

// Installs the themes into ~/.claude; fails with "HOME not set" when HOME is unset (no /tmp fallback here).
core::Result<> install_host();

// For each file in order: its name, a newline, its content and one more newline.
std::string fingerprint();

}  // namespace pty::themes
