/*
 * Generates the theme files from one colour table and writes them to a folder. Each theme is a row
 * of kThemes, and its index selects the colour column, so the two tables must keep the same order.
 * The texts are built once and then shared by the installer and the fingerprint, which therefore
 * describe the same bytes.
 */
#include "pty/themes.h"

#include <array>
#include <cstdlib>

#include "core/atomic_file.h"
#include "pty/container_env.h"

namespace pty::themes {
namespace {

// One row of the table: a key with its colour in each theme. A separator row has an empty key and
// null colour pointers, so the key must be tested before a colour is read.
struct Override {
  const char* key;
  std::array<const char*, 3> colours;  // nightfall, daybreak, high contrast
};

// Claude Code's colour names, in the order the files list them. An empty key separates the groups, which
// the files show as one empty line.
constexpr Override kOverrides[] = {
    {"claude", {"#ff8a63", "#c2410c", "#ff9a52"}},
    {"claudeShimmer", {"#ffb59e", "#ad3a0a", "#ffb570"}},
    {"text", {"#f2f6fc", "#0b1b33", "#ffffff"}},
    {"inverseText", {"#071122", "#fcfbf8", "#000000"}},
    {"inactive", {"#9fb3d1", "#54637c", "#cccccc"}},
    {"inactiveShimmer", {"#c2d2ea", "#4a5872", "#e6e6e6"}},
    {"subtle", {"#8395b4", "#647082", "#a6a6a6"}},
    {"suggestion", {"#9fc4f5", "#1e5eff", "#66ccff"}},
    {"permission", {"#c9a2ff", "#7c3aed", "#d79bff"}},
    {"permissionShimmer", {"#ddc4ff", "#6d2fd8", "#e6b8ff"}},
    {"remember", {"#f4d49b", "#8a6300", "#ffe500"}},
    {"", {}},
    {"success", {"#6ecd9c", "#1d7a4e", "#4dff91"}},
    {"error", {"#ff6b7a", "#dc2626", "#ff6b6b"}},
    {"warning", {"#f4d49b", "#8a6300", "#ffe500"}},
    {"warningShimmer", {"#ffe3b3", "#7a5700", "#fff07a"}},
    {"merged", {"#c9a2ff", "#7c3aed", "#d79bff"}},
    {"", {}},
    {"promptBorder", {"#9fc4f5", "#1e5eff", "#66ccff"}},
    {"promptBorderShimmer", {"#bcd8fa", "#1550e0", "#a6ddff"}},
    {"planMode", {"#8fdde8", "#0e7d94", "#6cf5ff"}},
    {"autoAccept", {"#6ecd9c", "#1d7a4e", "#4dff91"}},
    {"bashBorder", {"#f6c6d8", "#a4457e", "#ff8ad8"}},
    {"ide", {"#8fdde8", "#0e7d94", "#6cf5ff"}},
    {"fastMode", {"#ff8a63", "#c2410c", "#ff9a52"}},
    {"fastModeShimmer", {"#ffb59e", "#ad3a0a", "#ffb570"}},
    {"", {}},
    {"diffAdded", {"#0f2e20", "#d6f0e0", "#00331a"}},
    {"diffRemoved", {"#3a1620", "#fcdce1", "#3a0a0a"}},
    {"diffAddedDimmed", {"#0a2017", "#eaf7f0", "#001f10"}},
    {"diffRemovedDimmed", {"#280f16", "#fdedef", "#220606"}},
    {"diffAddedWord", {"#1c5c3f", "#a7e0c0", "#00703a"}},
    {"diffRemovedWord", {"#7a2434", "#f7b8c2", "#7a1a1a"}},
    {"", {}},
    {"userMessageBackground", {"#0c1a33", "#f4f2ec", "#0a0a0a"}},
    {"userMessageBackgroundHover", {"#0e1e3c", "#efece4", "#161616"}},
    {"bashMessageBackgroundColor", {"#101a30", "#f4eee6", "#0a0a0a"}},
    {"memoryBackgroundColor", {"#1a1608", "#fbf3dd", "#14140a"}},
    {"selectionBg", {"#14263f", "#dbe6ff", "#1a3a4a"}},
    {"", {}},
    {"rate_limit_fill", {"#6ecd9c", "#1d7a4e", "#4dff91"}},
    {"rate_limit_empty", {"#2a3a52", "#d8d4c8", "#333333"}},
    {"briefLabelYou", {"#9fb3d1", "#44546c", "#cccccc"}},
    {"briefLabelClaude", {"#ff8a63", "#c2410c", "#ff9a52"}},
};

struct Theme {
  const char* file_name;
  const char* name;
  const char* base;
};

// The position here is the column in Override::colours: daybreak is row 1 and takes colours[1], so
// its claude is #c2410c. Reordering the rows means reordering the colours as well, and a fourth
// theme needs a fourth colour in each entry. The order also fixes the order of files() and so the
// fingerprint.
constexpr Theme kThemes[] = {
    {"quorvane-nightfall.json", "Quorvane Nightfall", "dark"},
    {"quorvane-daybreak.json", "Quorvane Daybreak", "light"},
    {"quorvane-high-contrast.json", "Quorvane High Contrast", "dark"},
};

// The names and colours are plain ASCII without quotes or backslashes, so they are written as they are.
std::string theme_text(const Theme& theme, std::size_t column) {
  std::string text = "{\n";
  text += "  \"name\": \"" + std::string(theme.name) + "\",\n";
  text += "  \"base\": \"" + std::string(theme.base) + "\",\n";
  text += "  \"overrides\": {\n";
  const std::size_t count = std::size(kOverrides);
  for (std::size_t i = 0; i < count; ++i) {
    const Override& entry = kOverrides[i];
    // The entry before a separator has already written its comma and newline, so one more newline
    // gives the empty line and the JSON stays valid. Skipping the rest also avoids building text
    // from the separator's null colours.
    if (entry.key[0] == '\0') {
      text += "\n";
      continue;
    }
    text += "    \"" + std::string(entry.key) + "\": \"" + entry.colours[column] + "\"";
    // The comma depends on the position in the table, not on whether another key follows. The
    // table must therefore end with a real entry: a separator in last place would leave a comma
    // before the closing brace, which JSON does not allow.
    text += i + 1 < count ? ",\n" : "\n";
  }
  text += "  }\n}\n";
  return text;
}

}  // namespace

const std::vector<ThemeFile>& files() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // C++ makes this initialisation happen once even when several threads call at the same time.
  static const std::vector<ThemeFile> kFiles = [] {
    std::vector<ThemeFile> all;
    for (std::size_t column = 0; column < std::size(kThemes); ++column) {
      all.push_back({kThemes[column].file_name, theme_text(kThemes[column], column)});
    }
    return all;
  }();
  return kFiles;
}

// Stops at the first error, which is passed on to the caller. Running it again rewrites the same
// files, so it restores edited themes and completes an install that stopped halfway; files with
// other names in the folder are not touched.
core::Result<> install_into(const std::filesystem::path& folder) {
  const std::filesystem::path themes_folder = folder / "themes";
  // Must come first, since the files are written straight into this folder.
  QV_TRY_VOID(container::create_folders(themes_folder));
  for (const ThemeFile& file : files()) {
    QV_TRY_VOID(core::write_file_atomically(themes_folder / file.file_name, file.content));
  }
  return {};
}

core::Result<> install_host() {
  // Unlike the other features under the home folder, there is no /tmp fallback: themes written there would
  // never be read by Claude Code.
  const char* home = std::getenv("HOME");
  // Tested before the path is built, because a path must not be made from a null pointer.
  if (home == nullptr) return core::fail("HOME not set");
  return install_into(std::filesystem::path(home) / ".claude");
}

// Returns the full text rather than a hash, so a change to a name, a colour or even the spacing
// changes the result. The fixed order of files() keeps it the same from one run to the next.
std::string fingerprint() {
  std::string text;
  for (const ThemeFile& file : files()) text += file.file_name + "\n" + file.content + "\n";
  return text;
}

}  // namespace pty::themes
