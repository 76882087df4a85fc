// The real program in a real window: page, invoke, events, menu accelerators, permissions, navigation.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Invokes `cmd` from the page; the result is {"ok": value} or {"err": text}.
constexpr char kInvoke[] = R"JS(
  const [cmd, args, done] = arguments;
  window.__QUORVANE_IPC__.invoke(cmd, args).then((ok) => done({ ok }), (err) => done({ err }));
)JS";

Json invoke(App& app, const std::string& cmd, const Json& args = Json::object()) {
  return app.execute_async(kInvoke, Json::array({cmd, args}));
}

TEST(ShellWindow, OpensThePageAnswersCommandsAndDeliversMenuEvents) {
  App app;
  std::string geometry = xdotool(app.display(), {"getwindowgeometry", app.window_id()});
  EXPECT_NE(geometry.find("Geometry: 1280x800"), std::string::npos) << geometry;
  EXPECT_EQ(app.execute("return document.title;"), "Quorvane Code");
  EXPECT_EQ(app.execute("return location.href;"), "app://localhost/index.html");
  EXPECT_EQ(app.execute("return window.__QUORVANE_IPC__.windowLabel;"), "main");

  EXPECT_EQ(invoke(app, "cwd"), Json({{"ok", std::filesystem::current_path().string()}}));
  EXPECT_EQ(invoke(app, "debug_log", {{"msg", "hello from the page"}}), Json({{"ok", nullptr}}));
  EXPECT_NE(read_file(app.data_dir() / "desktop.log").find(" INFO quorvane_desktop_lib::commands: FE hello from the page"),
            std::string::npos);

  app.execute(R"JS(
    window.settingsOpened = 0;
    window.__QUORVANE_IPC__.listen("menu://settings", (payload) => {
      if (payload === null) window.settingsOpened += 1;
    });
  )JS");
  app.press_keys("ctrl+comma");
  ASSERT_TRUE(app.wait_until("window.settingsOpened === 1"));
  app.press_keys("ctrl+comma");
  ASSERT_TRUE(app.wait_until("window.settingsOpened === 2"));

  auto shot = app.screenshot("main-window");
  EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

}  // namespace
}  // namespace e2e
