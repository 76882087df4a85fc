/*
 * Checks the operation table and the two address filters with fixed cases, each with its expected
 * answer. Every operation is tried under four labels, two known and two unknown, so that a rule is
 * tested for whom it refuses as well as for whom it admits.
 */
#include "platform/shell/permissions.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Permissions, PaneWindowsGetTheSmallerSet) {
  // The two flags are the expected answers for the main window and for a pane. The last three
  // operations, among them the empty one and one with a trailing blank, are in no rule and are
  // refused to both.
  struct Case {
    std::string operation;
    bool main;
    bool pane;
  } cases[] = {
      {"app|version", true, true},          {"clipboard|write_text", true, true},
      {"opener|open_url", true, true},      {"opener|open_path", true, true},
      {"window|close", true, true},         {"window|set_title", true, true},
      {"window|theme", true, true},         {"path|home_dir", true, true},
      {"window|set_focus", true, false},    {"window|create", true, false},
      {"window|maximize", true, false},     {"dialog|open", true, false},
      {"dialog|message", true, false},      {"shell|open", true, false},
      {"updater|check", true, false},       {"updater|download_and_install", true, false},
      {"process|restart", true, false},     {"fs|read_file", false, false},
      {"", false, false},                   {"dialog|open ", false, false},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(operation_allowed("main", each.operation), each.main) << each.operation;
    EXPECT_EQ(operation_allowed("pane-1f2e", each.operation), each.pane) << each.operation;
    // A label no permission set names may call nothing.
    EXPECT_FALSE(operation_allowed("settings", each.operation)) << each.operation;
    // Differs from the known label only in its capital letter.
    EXPECT_FALSE(operation_allowed("Main", each.operation)) << each.operation;
  }
}

TEST(OpenerScope, AllowsWebMailAndPhoneAddressesOnly) {
  for (std::string url : {"https://github.com/x", "http://example.com", "HTTPS://EXAMPLE.COM", "mailto:ada@example.com",
                          "tel:+3212345"}) {
    EXPECT_TRUE(url_in_opener_scope(url)) << url;
  }
  // "https:" lacks its slashes and the empty text is shorter than any prefix; both must be refused
  // without reading past the end.
  for (std::string url : {"file:///etc/passwd", "javascript:alert(1)", "app://localhost/index.html", "ftp://x",
                          "/home/ada", "", "https:"}) {
    EXPECT_FALSE(url_in_opener_scope(url)) << url;
  }
}

TEST(OwnPageAddress, KeepsNewWindowsOnOurOwnPages) {
  // The accepted cases show that colons and slashes after the "?" do not count as a scheme, and
  // that a leading slash is not doubled.
  struct Case {
    std::string url;
    std::optional<std::string> address;
  } cases[] = {
      {"index.html?pane=7&name=a%3A%2F%2Fb", "app://localhost/index.html?pane=7&name=a%3A%2F%2Fb"},
      {"/index.html?pane=7", "app://localhost/index.html?pane=7"},
      {"index.html?next=https://example.com", "app://localhost/index.html?next=https://example.com"},
      {"app://localhost/index.html", "app://localhost/index.html"},
      {"https://example.com/", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"app://elsewhere/index.html", std::nullopt},
      {"//example.com/index.html", std::nullopt},
  };
  for (const Case& each : cases) EXPECT_EQ(own_page_address(each.url), each.address) << each.url;
}

}  // namespace
}  // namespace platform
