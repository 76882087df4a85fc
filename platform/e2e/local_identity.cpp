#include "local_identity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kRepoRoot = fs::path(__FILE__).parent_path().parent_path().parent_path();

constexpr char kCockpit[] = "document.querySelector('.qrv-app') !== null";

}  // namespace

LocalIdentity::LocalIdentity(const fs::path& folder) {
  fs::path output = folder / "identity.out";
  process_.emplace(std::vector<std::string>{"node", (kRepoRoot / "scripts/fake-identity/server.mjs").string(),
                                            "--port", "0"},
                   Environment{}, output);
  for (int i = 0; i < 500 && !process_->wait_for(20ms); ++i) {
    std::string text = read_file(output);
    if (auto end = text.find('\n'); end != std::string::npos) {
      Json line = Json::parse(text.substr(0, end));
      url_ = line.at("url");
      anon_key_ = line.at("anonKey");
      break;
    }
  }
  if (url_.empty()) throw std::runtime_error("the identity service did not start: " + read_file(output));
  bin_ = folder / "bin";
  fs::create_directories(bin_);
  std::ofstream(bin_ / "xdg-open") << "#!/bin/sh\nexec node -e 'fetch(process.argv[1]).catch(() => {})' \"$1\"\n";
  fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
}

bool LocalIdentity::reachable_from(App& app) const {
  constexpr char kReachable[] = R"JS(
    const [url, done] = arguments;
    fetch(url + "/auth/v1/settings").then(() => done(true), () => done(false));
  )JS";
  return app.execute_async(kReachable, Json::array({url_})) == Json(true);
}

void LocalIdentity::sign_in(App& app, const std::string& handle) const { sign_in_at_gate(app, url_, anon_key_, handle); }

void sign_in_at_gate(App& app, const std::string& url, const std::string& anon_key, const std::string& handle) {
  app.install_form_helpers();
  // A program started with the service's address offers the sign-in at once; otherwise the gate asks for it.
  constexpr char kForm[] = "document.querySelector('input[aria-label=\"Project URL\"]')";
  ASSERT_TRUE(app.wait_until(std::string(kForm) + " || qvHasButton('Continue with Google')", 30s))
      << app.screenshot("sign-in-no-gate");
  if (app.execute(std::string("return Boolean(") + kForm + ");") == Json(true)) {
    // The form may render again while the gate settles: fill it until its Connect button takes the values.
    ASSERT_TRUE(app.wait_until("(qvSet('Project URL', " + Json(url).dump() + "), qvSet('Anon key', " +
                               Json(anon_key).dump() + "), qvHasButton('Connect'))"));
    app.execute("qvPress('Connect');");
    ASSERT_TRUE(app.wait_until("qvHasButton('Continue with Google')", 30s));
  }
  // The program listens for the browser's callback on the first free of three sign-in ports; tests
  // signing in side by side can hold all three for a moment, and the page then offers its button again.
  constexpr char kHandleField[] = "document.querySelector('input[aria-label=\"Handle\"]')";
  bool asked = false;
  for (int attempt = 0; attempt < 4 && !asked; ++attempt) {
    app.execute("qvPress('Continue with Google');");
    asked = app.wait_until(std::string(kHandleField) + " || (qvHasButton('Continue with Google') && " +
                               "document.body.textContent.includes('sign-in ports are in use'))",
                           30s) &&
            app.wait_until(kHandleField, 1s);
    if (!asked) std::this_thread::sleep_for(2s);
  }
  ASSERT_TRUE(asked) << app.screenshot("sign-in-no-handle");
  ASSERT_TRUE(app.wait_until("(qvSet('Handle', " + Json(handle).dump() + "), qvHasButton('Claim handle'))"));
  app.execute("qvPress('Claim handle');");
  ASSERT_TRUE(app.wait_until(kCockpit, 15s)) << app.screenshot("sign-in-failed");
  if (app.wait_until("document.querySelector('[role=dialog][aria-label=Onboarding]') !== null", 5s)) {
    app.execute("qvPress('Skip');");
  }
}

}  // namespace e2e
