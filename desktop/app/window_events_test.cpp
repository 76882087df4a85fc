/*
 * Checks how window labels and menu item ids are matched. The label test calls the pure function
 * directly, while the menu test passes in a fake application handle and inspects what was emitted.
 */
#include "desktop/app/window_events.h"

#include <gtest/gtest.h>

namespace desktop {
namespace {

using platform::WindowEvent;
using platform::WindowEventKind;

// Stands in for the shell's handle and keeps each emitted event with its payload, in order, so
// that a test can check both number and content.
class RecordingApp : public platform::AppHandle {
 public:
  void emit(const std::string& event, const platform::Json& payload) noexcept override { events.emplace_back(event, payload); }
  std::optional<std::vector<std::uint8_t>> clipboard_image_png() override { return std::nullopt; }
  std::vector<std::pair<std::string, platform::Json>> events;
};

// The near misses pin the match down: "pane" lacks the hyphen, "Pane-7f3a" differs in case, and
// "panel-7f3a" has a letter where the hyphen belongs. A matching label alone is not enough, as the
// last two cases show.
TEST(ClosedPopoutPane, OnlyADestroyedPaneWindowNamesAPane) {
  struct Case {
    WindowEvent event;
    std::optional<std::string> pane;
  } cases[] = {
      {{"pane-7f3a", WindowEventKind::destroyed}, "7f3a"},
      {{"pane-", WindowEventKind::destroyed}, ""},
      {{"pane-pane-1", WindowEventKind::destroyed}, "pane-1"},
      {{"main", WindowEventKind::destroyed}, std::nullopt},
      {{"pane", WindowEventKind::destroyed}, std::nullopt},
      {{"Pane-7f3a", WindowEventKind::destroyed}, std::nullopt},
      {{"panel-7f3a", WindowEventKind::destroyed}, std::nullopt},
      {{"pane-7f3a", WindowEventKind::close_requested}, std::nullopt},
      {{"pane-7f3a", WindowEventKind::focused}, std::nullopt},
  };
  for (const Case& each : cases) EXPECT_EQ(closed_popout_pane(each.event), each.pane) << each.event.label;
}

// Of the four ids only the two exact "settings" count; "Settings" with a capital emits nothing.
TEST(MenuEvent, SettingsEmitsOnceEachTimeAndOtherItemsNothing) {
  auto app = std::make_shared<RecordingApp>();
  on_menu_event(app, "settings");
  on_menu_event(app, "about");
  on_menu_event(app, "Settings");
  on_menu_event(app, "settings");
  ASSERT_EQ(app->events.size(), 2u);
  for (const auto& [event, payload] : app->events) {
    EXPECT_EQ(event, "menu://settings");
    EXPECT_TRUE(payload.is_null());
  }
}

}  // namespace
}  // namespace desktop
