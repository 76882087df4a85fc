/*
 * Checks the generated themes as text and as parsed JSON, then installs them into temporary
 * folders. The layout is tested on the raw text because parsing would hide spacing and empty
 * lines. The install tests cover overwriting, files that are not ours, and what is left behind
 * when a step fails.
 */
#include "pty/themes.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pty/container_test_support.h"

namespace pty::themes {
namespace {

using container::testing::read_file;
using container::testing::ScopedEnv;
using container::testing::TempFolder;
using container::testing::write_file;

TEST(Themes, FilesCarryTheirPaletteInTheFixedLayout) {
  // Holds the first and last colour of the list and one from between, enough to notice a theme
  // that was built from another theme's column.
  struct Expected {
    const char* file_name;
    const char* name;
    const char* base;
    const char* claude;
    const char* selection_bg;
    const char* brief_label_claude;
  };
  const Expected expected[] = {
      {"quorvane-nightfall.json", "Quorvane Nightfall", "dark", "#ff8a63", "#14263f", "#ff8a63"},
      {"quorvane-daybreak.json", "Quorvane Daybreak", "light", "#c2410c", "#dbe6ff", "#c2410c"},
      {"quorvane-high-contrast.json", "Quorvane High Contrast", "dark", "#ff9a52", "#1a3a4a", "#ff9a52"},
  };
  ASSERT_EQ(files().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const ThemeFile& file = files()[i];
    SCOPED_TRACE(file.file_name);
    EXPECT_EQ(file.file_name, expected[i].file_name);
    // ordered_json keeps the keys in file order, whereas the default json type sorts them, so the
    // checks on the first and last key below depend on it.
    auto json = nlohmann::ordered_json::parse(file.content);
    EXPECT_EQ(json["name"], expected[i].name);
    EXPECT_EQ(json["base"], expected[i].base);
    const auto& overrides = json["overrides"];
    // The table has 44 rows, of which 5 are separators, leaving 39 colours.
    ASSERT_EQ(overrides.size(), 39u);
    EXPECT_EQ(overrides.begin().key(), "claude");
    EXPECT_EQ(overrides["claude"], expected[i].claude);
    EXPECT_EQ(overrides["selectionBg"], expected[i].selection_bg);
    EXPECT_EQ((--overrides.end()).key(), "briefLabelClaude");
    EXPECT_EQ(overrides["briefLabelClaude"], expected[i].brief_label_claude);
    for (const auto& [key, colour] : overrides.items()) {
      // Seven characters are the # and six digits; that the digits are hexadecimal is not checked.
      EXPECT_TRUE(colour.get<std::string>().size() == 7 && colour.get<std::string>()[0] == '#') << key;
    }
    // Six groups, separated by one empty line each; two-space indentation; a newline after the brace.
    std::size_t empty_lines = 0;
    // Moving on by one character rather than two lets matches overlap, so three newlines in a row
    // would count as two empty lines and a doubled separator would be noticed.
    for (std::size_t at = file.content.find("\n\n"); at != std::string::npos; at = file.content.find("\n\n", at + 1)) {
      ++empty_lines;
    }
    EXPECT_EQ(empty_lines, 5u);
    // The comma must stay on the line before the empty one, not move to the start of the next
    // group.
    EXPECT_NE(file.content.find(",\n\n    \"success\": "), std::string::npos);
    EXPECT_NE(file.content.find("\n  \"base\": \""), std::string::npos);
    EXPECT_TRUE(file.content.starts_with("{\n  \"name\": "));
    // Also shows that the last colour has no comma after it.
    EXPECT_TRUE(file.content.ends_with("\"\n  }\n}\n"));
  }
}

TEST(Themes, FingerprintListsEveryFileByNameAndContent) {
  std::string expected;
  for (const ThemeFile& file : files()) expected += file.file_name + "\n" + file.content + "\n";
  const std::string fingerprint = themes::fingerprint();
  EXPECT_EQ(fingerprint, expected);
  EXPECT_TRUE(fingerprint.starts_with("quorvane-nightfall.json\n{\n"));
  // The content already ends with a newline and the fingerprint adds one more.
  EXPECT_TRUE(fingerprint.ends_with("}\n\n"));
}

TEST(Themes, InstallHostCreatesTheFolderAndOverwritesEdits) {
  TempFolder home;
  ScopedEnv env("HOME", home.path().string());
  const auto themes_folder = home.path() / ".claude" / "themes";
  // An edited copy of one of our themes must be replaced, while mine.json, a name we do not use,
  // must survive.
  write_file(themes_folder / "quorvane-daybreak.json", "{\"edited\": true}");
  write_file(themes_folder / "mine.json", "{}");

  // The second call runs only when the first has failed, to fetch its message.
  ASSERT_TRUE(install_host()) << install_host().error().message;

  std::size_t ours = 0;
  for (const ThemeFile& file : files()) {
    EXPECT_EQ(read_file(themes_folder / file.file_name), file.content) << file.file_name;
    // Counted because the comparisons in this loop would also pass if files() were empty.
    ++ours;
  }
  EXPECT_EQ(ours, 3u);
  EXPECT_EQ(read_file(themes_folder / "mine.json"), "{}") << "other theme files are left alone";
}

TEST(Themes, InstallFailuresAreReported) {
  {
    ScopedEnv env("HOME", std::nullopt);
    auto result = install_host();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "HOME not set");
  }
  {
    // A file where the themes folder should be: the folder creation fails and nothing is written.
    TempFolder context;
    write_file(context.path() / "themes", "not a folder");
    auto result = write_into_build_context(context.path());
    ASSERT_FALSE(result);
    // The error must name the path that could not be created, so its text is searched for the
    // folder name.
    EXPECT_NE(result.error().message.find("themes"), std::string::npos) << result.error().message;
  }
  {
    // The second file cannot be written (a folder stands in its place): the first stays, the third never comes.
    TempFolder context;
    // A folder under the second file's name blocks that write alone. Because the order is fixed,
    // nightfall is already in place by then and high contrast has not been reached.
    std::filesystem::create_directories(context.path() / "themes" / "quorvane-daybreak.json");
    auto result = install_into(context.path());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("quorvane-daybreak.json"), std::string::npos) << result.error().message;
    EXPECT_TRUE(std::filesystem::is_regular_file(context.path() / "themes" / "quorvane-nightfall.json"));
    EXPECT_FALSE(std::filesystem::exists(context.path() / "themes" / "quorvane-high-contrast.json"));
  }
}

}  // namespace
}  // namespace pty::themes
