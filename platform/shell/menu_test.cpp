/*
 * Pins the accelerator conversion to exact GTK strings, with an empty optional for each text it
 * must refuse, and checks that predefined keys stay clear of plain Ctrl+letter.
 */
#include "platform/shell/menu.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(GtkAccelerator, CommandShortcutsNeverTakePlainControlLetters) {
  struct Case {
    std::string accelerator;
    std::optional<std::string> expected;
  } cases[] = {
      {"CmdOrCtrl+,", "<Control>comma"},
      {"CmdOrCtrl+Q", "<Control><Shift>q"},
      {"CmdOrCtrl+Shift+P", "<Control><Shift>p"},
      {"CmdOrCtrl+1", "<Control>1"},
      {"Ctrl+Shift+C", "<Control><Shift>c"},
      {"Alt+F4", "<Alt>F4"},
      {"F10", "F10"},
      {"Ctrl+C", std::nullopt},  // the terminals need ^C
      {"Ctrl+V", std::nullopt},
      {"Hyper+K", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& each : cases) EXPECT_EQ(gtk_accelerator(each.accelerator), each.expected) << each.accelerator;
}

TEST(GtkAccelerator, PredefinedItemsUseControlShift) {
  // Only the shared prefix is compared, so a changed letter would still pass here; what the loop
  // guards is that no listed role loses its Shift.
  for (MenuRole role : {MenuRole::quit, MenuRole::copy, MenuRole::paste, MenuRole::cut, MenuRole::redo,
                        MenuRole::select_all, MenuRole::close_window}) {
    EXPECT_TRUE(predefined_accelerator(role).starts_with("<Control><Shift>"));
  }
  EXPECT_EQ(predefined_accelerator(MenuRole::about), "");
  // The page's zoom key (Ctrl+Shift+Z) must reach the page.
  EXPECT_EQ(predefined_accelerator(MenuRole::undo), "");
}

}  // namespace
}  // namespace platform
