// Signing in to the identity service from the real program: the configuration form, the browser step
// through the loopback callback, claiming a handle, a restart that keeps the session, and signing out.
// The hosted service is the local stand-in of scripts/fake-identity; the "browser" is a small
// xdg-open on PATH that follows the authorisation address to its redirect, as a browser would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "harness.h"
#include "local_identity.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool page_shows(App& app, const std::string& text, std::chrono::milliseconds limit = 15s) {
  return app.wait_until("document.body.innerText.includes(" + Json(text).dump() + ")", limit);
}

TEST(SignIn, ConfigureSignInClaimRestartAndSignOut) {
  TempDir folder;
  LocalIdentity identity(folder.path());
  const fs::path& bin = identity.bin();
  // One home for both runs, so the web view's storage (and with it the session) survives the restart.
  Environment environment{{"PATH", bin.string() + ":" + std::getenv("PATH")},
                          {"HOME", (folder.path() / "home").string()},
                          {"XDG_DATA_HOME", (folder.path() / "home/.local/share").string()},
                          {"XDG_CACHE_HOME", (folder.path() / "home/.cache").string()},
                          {"QUORVANE_DATA_DIR", (folder.path() / "data").string()}};
  fs::create_directories(folder.path() / "home");

  {
    App app({environment});
    app.install_form_helpers();
    if (!identity.reachable_from(app)) {
      GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
    }
    ASSERT_TRUE(page_shows(app, "This build isn't pointed at a Quorvane ID backend yet."));
    app.screenshot("signin-not-configured");
    EXPECT_FALSE(app.execute("return qvHasButton('Connect');"));
    app.execute("qvSet('Project URL', arguments[0]); qvSet('Anon key', arguments[1]);", Json::array({identity.url(), identity.anon_key()}));
    ASSERT_TRUE(app.wait_until("qvHasButton('Connect')"));
    app.execute("qvPress('Connect');");

    ASSERT_TRUE(app.wait_until("qvHasButton('Continue with Google')"));
    app.screenshot("signin-ready");
    app.execute("qvPress('Continue with Google');");
    ASSERT_TRUE(page_shows(app, "Pick the handle your friends will know you by.", 30s))
        << app.execute("return document.body.innerText;").dump();
    app.execute("qvSet('Handle', 'Ace Pilot!');");
    EXPECT_EQ(app.execute("return document.querySelector('input[aria-label=\"Handle\"]').value;"), "acepilot");
    app.screenshot("signin-handle");
    app.execute("qvPress('Claim handle');");
    ASSERT_TRUE(app.wait_until("document.querySelector('.qrv-app') !== null", 15s))
        << app.execute("return [location.href, document.body.textContent.slice(0, 400), Object.keys(localStorage)];").dump()
        << app.screenshot("signin-failed-main-view");
    app.screenshot("signin-main-view");
    // The first-run tour shows over the cockpit; Skip is remembered.
    ASSERT_TRUE(app.wait_until("document.querySelector('[role=dialog][aria-label=Onboarding]') !== null"));
    app.execute("qvPress('Skip');");
    EXPECT_EQ(app.execute("return localStorage.getItem('quorvane:onboarding-seen');"), "1");
    // Neither the code nor a token reached the program's log.
    std::string log = read_file(folder.path() / "data/desktop.log");
    EXPECT_EQ(log.find("code="), std::string::npos);
    EXPECT_EQ(log.find("access_token"), std::string::npos);
    EXPECT_EQ(log.find("eyJ"), std::string::npos);
    // The web view writes its storage to disk shortly after a change; a quit right after signing in
    // would otherwise lose the session this test wants to find again.
    std::this_thread::sleep_for(2s);
  }

  App again({environment});
  again.install_form_helpers();
  ASSERT_TRUE(again.wait_until("document.querySelector('.qrv-app') !== null", 15s))
      << again.execute("return [location.href, document.body.textContent.slice(0, 400), Object.keys(localStorage)];").dump()
      << again.screenshot("signin-failed-restart");
  EXPECT_EQ(again.execute("return document.querySelector('[aria-label=Onboarding]');"), nullptr);
  again.press_keys("ctrl+comma");
  ASSERT_TRUE(page_shows(again, "Test Pilot @acepilot")) << again.execute("return document.body.innerText;").dump();
  again.screenshot("signin-settings-account");
  again.execute("qvPress('Sign out');");
  ASSERT_TRUE(again.wait_until("qvHasButton('Continue with Google')", 15s));
  again.screenshot("signin-signed-out");
}

// Themes and scale persist in the web view's storage and apply when the page loads.
TEST(Appearance, StoredThemesAndScalesApplyOnLoad) {
  // A home of its own: the web view's storage must start empty and must not touch the user's.
  TempDir folder;
  fs::create_directories(folder.path() / "home");
  App app({{{"HOME", (folder.path() / "home").string()},
            {"XDG_DATA_HOME", (folder.path() / "home/.local/share").string()},
            {"XDG_CACHE_HOME", (folder.path() / "home/.cache").string()}}});
  EXPECT_EQ(app.execute_async("const done = arguments[0]; window.__QUORVANE_IPC__.invoke('plugin:app|version').then(done, done);"),
            "0.7.11");
  EXPECT_EQ(app.execute("return document.documentElement.dataset.theme;"), "dark");
  EXPECT_EQ(app.execute("return localStorage.getItem('quorvane:ui-scale');"), "md");
  const std::vector<std::pair<std::string, std::string>> cases{
      {"light", "sm"}, {"high-contrast", "xl"}, {"dark", "lg"}};
  for (const auto& [theme, scale] : cases) {
    app.execute("localStorage.setItem('quorvane:theme', arguments[0]); localStorage.setItem('quorvane:ui-scale', arguments[1]);"
                "location.reload();",
                Json::array({theme, scale}));
    ASSERT_TRUE(app.wait_until("document.readyState === 'complete' && document.documentElement.dataset.theme === " +
                               Json(theme).dump()));
    EXPECT_EQ(app.execute("return getComputedStyle(document.body).backgroundColor;"),
              theme == "light" ? "rgb(252, 251, 248)" : theme == "dark" ? "rgb(7, 17, 34)" : "rgb(0, 0, 0)");
    EXPECT_EQ(app.execute("return document.documentElement.style.getPropertyValue('--ui-scale');"),
              scale == "sm" ? "1" : scale == "xl" ? "1.38" : "1.23");
    app.screenshot("appearance-" + theme + "-" + scale);
  }
}

}  // namespace
}  // namespace e2e
