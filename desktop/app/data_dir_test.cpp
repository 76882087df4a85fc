/*
 * Checks data_dir() against a table of override and HOME values, setting both variables before
 * each call. The environment belongs to the whole process, so HOME is saved before the loop and
 * put back after it, while the override is simply removed.
 */
#include "desktop/app/data_dir.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace desktop {
namespace {

// No value removes the variable, which is not the same as setting it empty: an unset HOME leads to
// "/tmp/.quorvane", an empty one to ".quorvane".
void set_or_unset(const char* name, const std::optional<std::string>& value) {
  value ? setenv(name, value->c_str(), 1) : unsetenv(name);
}

TEST(DataDir, FollowsTheOverrideElseHome) {
  struct Case {
    std::optional<std::string> override_dir;
    std::optional<std::string> home;
    std::string expected;
  } cases[] = {
      {"/srv/quorvane", "/home/ada", "/srv/quorvane"},
      {" /srv/with blanks ", "/home/ada", " /srv/with blanks "},  // used untrimmed
      {"", "/home/ada", "/home/ada/.quorvane"},
      {"  \t ", "/home/ada", "/home/ada/.quorvane"},
      {std::string("/srv/\xff\xfe"), "/home/ada", "/home/ada/.quorvane"},  // not UTF-8
      {std::nullopt, "/home/ada", "/home/ada/.quorvane"},
      {std::nullopt, "/home/ada/", "/home/ada/.quorvane"},
      {std::nullopt, std::nullopt, "/tmp/.quorvane"},
      {std::nullopt, std::string("/home/\xc3"), "/tmp/.quorvane"},
      {std::nullopt, "", ".quorvane"},
      {"relative/data", "/home/ada", "relative/data"},
  };
  // Copied into a string, because the pointer from getenv may not outlast the setenv calls below.
  std::optional<std::string> saved_home;
  if (const char* home = std::getenv("HOME")) saved_home = home;
  for (const Case& each : cases) {
    set_or_unset("QUORVANE_DATA_DIR", each.override_dir);
    set_or_unset("HOME", each.home);
    // EXPECT rather than ASSERT lets the loop go on after a failed case, so the clean-up below is
    // still reached.
    EXPECT_EQ(data_dir().string(), each.expected)
        << "override " << each.override_dir.value_or("(unset)") << ", HOME " << each.home.value_or("(unset)");
  }
  unsetenv("QUORVANE_DATA_DIR");
  set_or_unset("HOME", saved_home);
}

}  // namespace
}  // namespace desktop
