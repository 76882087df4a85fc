// The self-update of the real program against the local update server this build points at: nothing
// offered, a release signed with the build's key (banner, download, verification, install, restart), and
// a release that must not be installed (a signature by another key, an archive cut short).
//
// The program runs from a copy in a temporary folder, so the install replaces the copy and never the
// build's own binary. The release's program is a small stand-in that records that it was started. The
// banner sits behind the sign-in gate: the first run signs in to the local identity stand-in
// (scripts/fake-identity) and the later runs share its web view storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kNewerVersion[] = "99.0.0";
// The copy under test and the release's program carry a name of their own: another test's program that
// happens to check for updates while this test serves a release then finds no file of its own to replace.
constexpr char kProgramName[] = "quorvane-desktop-update-test";
constexpr char kMarkerVariable[] = "QUORVANE_E2E_RESTART_MARKER";
// Writes its arguments into the marker file: proof that the restart started the installed release.
constexpr char kStandIn[] = "#!/bin/sh\nprintf '%s\\n' \"started\" \"$@\" > \"$QUORVANE_E2E_RESTART_MARKER\"\n";

constexpr char kBanner[] = "document.querySelector('.qrv-update-banner')";
constexpr char kCockpit[] = "document.querySelector('.qrv-app') !== null";

const fs::path kRepoRoot = fs::path(__FILE__).parent_path().parent_path().parent_path();

// The local identity service and a "browser" that follows its authorisation address to the redirect.
class IdentityStandIn {
 public:
  explicit IdentityStandIn(const fs::path& folder) {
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

  // From the gate to the cockpit: configure the service, sign in, claim a handle, skip the tour.
  void sign_in(App& app) const {
    app.install_form_helpers();
    ASSERT_TRUE(app.wait_until("document.querySelector('input[aria-label=\"Project URL\"]')"));
    // The form may render again while the gate settles: fill it until its Connect button takes the values.
    ASSERT_TRUE(app.wait_until("(qvSet('Project URL', " + Json(url_).dump() + "), qvSet('Anon key', " + Json(anon_key_).dump() +
                               "), qvHasButton('Connect'))"));
    app.execute("qvPress('Connect');");
    ASSERT_TRUE(app.wait_until("qvHasButton('Continue with Google')"));
    app.execute("qvPress('Continue with Google');");
    ASSERT_TRUE(app.wait_until("document.querySelector('input[aria-label=\"Handle\"]')", 30s));
    ASSERT_TRUE(app.wait_until("(qvSet('Handle', 'updater'), qvHasButton('Claim handle'))"));
    app.execute("qvPress('Claim handle');");
    ASSERT_TRUE(app.wait_until(kCockpit, 15s)) << app.screenshot("updater-sign-in-failed");
    if (app.wait_until("document.querySelector('[role=dialog][aria-label=Onboarding]') !== null", 5s)) {
      app.execute("qvPress('Skip');");
    }
    // The web view writes its storage to disk shortly after a change; the next run must find the session.
    std::this_thread::sleep_for(2s);
  }

  const fs::path& bin() const { return bin_; }

 private:
  std::optional<Process> process_;
  std::string url_, anon_key_;
  fs::path bin_;
};

std::string server_port() {
  std::string base = QUORVANE_UPDATE_BASE_URL;
  return base.substr(base.rfind(':') + 1);
}

bool build_points_at_a_local_server() {
  return std::string_view(QUORVANE_UPDATE_BASE_URL).starts_with("http://127.0.0.1:") &&
         fs::exists(QUORVANE_TEST_UPDATE_KEY);
}

// The fake update server program on the build's update address, serving one release.
class UpdateServer {
 public:
  UpdateServer(const fs::path& log, const std::vector<std::string>& flags) : log_(log) {
    std::vector<std::string> argv{QUORVANE_FAKE_UPDATE_SERVER, "serve", "--key", QUORVANE_TEST_UPDATE_KEY,
                                  "--version", kNewerVersion, "--port", server_port()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    process_.emplace(argv, Environment{}, log_);
    for (int i = 0; i < 500 && !process_->wait_for(10ms); ++i) {
      if (output().starts_with(QUORVANE_UPDATE_BASE_URL)) return;
    }
    throw std::runtime_error("the update server did not start: " + output());
  }

  std::string output() const { return read_file(log_); }
  bool answered(const std::string& request) const { return output().find(request) != std::string::npos; }
  bool wait_for(const std::string& request, std::chrono::milliseconds limit = 10s) const {
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
      if (answered(request)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  fs::path log_;
  std::optional<Process> process_;
};

// A copy of the program in a folder of its own: the folder the updater installs into.
struct InstalledCopy {
  TempDir folder;
  fs::path program = folder.path() / kProgramName;
  InstalledCopy() { fs::copy_file(desktop_binary(), program); }
};

fs::path write_stand_in(const fs::path& folder) {
  fs::path file = folder / kProgramName;
  std::ofstream(file) << kStandIn;
  fs::permissions(file, fs::perms::owner_all);
  return file;
}

std::vector<std::string> folder_listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit) {
  for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    if (!read_file(file).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!build_points_at_a_local_server()) {
      GTEST_SKIP() << "this build's updates do not come from a local server (scripts/test builds do)";
    }
  }

  // Every run shares one home, web view storage and data folder, so the session of the first stays.
  AppOptions options_for(const InstalledCopy& copy) {
    fs::path home = work_.path() / "home";
    fs::create_directories(home);
    AppOptions options;
    options.binary = copy.program;
    options.environment = {{kMarkerVariable, marker_.string()},
                           {"PATH", identity_.bin().string() + ":" + std::getenv("PATH")},
                           {"HOME", home.string()},
                           {"XDG_DATA_HOME", (home / ".local/share").string()},
                           {"XDG_CACHE_HOME", (home / ".cache").string()},
                           {"QUORVANE_DATA_DIR", (work_.path() / "data").string()}};
    return options;
  }

  TempDir work_;
  IdentityStandIn identity_{work_.path()};
  fs::path marker_ = work_.path() / "marker";
};

// The cases share the build's one update address, so they run one after the other in one test.
TEST_F(Updates, OffersOnlyASignedNewerReleaseAndRestartsIntoIt) {
  fs::path release = work_.path() / "release";
  fs::create_directories(release);
  fs::path stand_in = write_stand_in(release);
  std::string original = read_file(desktop_binary());

  {
    SCOPED_TRACE("no update offered");
    UpdateServer server(work_.path() / "no-update.log", {"--no-update", "--file", stand_in.string()});
    InstalledCopy copy;
    App app(options_for(copy));
    identity_.sign_in(app);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(server.wait_for("GET /updates/latest.json 204")) << server.output();
    EXPECT_EQ(app.invoke("plugin:updater|check"), (Json{{"ok", nullptr}}));
    EXPECT_FALSE(app.wait_until(kBanner, 500ms));
    EXPECT_FALSE(server.answered("/archives/"));
    app.screenshot("updater-no-update");
  }

  struct Refused {
    const char* flag;
    const char* name;
    const char* error;
  };
  for (const auto& [flag, name, error] : {Refused{"--wrong-signature", "wrong-signature", "signed with a different key"},
                                          Refused{"--truncated", "truncated", "signature does not match its archive"}}) {
    SCOPED_TRACE(name);
    UpdateServer server(work_.path() / (std::string(name) + ".log"), {flag, "--file", stand_in.string()});
    InstalledCopy copy;
    App app(options_for(copy));
    ASSERT_TRUE(app.wait_until(kCockpit, 15s)) << app.screenshot("updater-not-signed-in");
    // The banner downloads before it shows; a release that fails verification is never offered.
    ASSERT_TRUE(server.wait_for("GET /archives/update.tar.gz 200")) << server.output();
    ASSERT_TRUE(app.invoke("plugin:updater|check").contains("ok"));
    app.execute("window.progress = []; window.__QUORVANE_IPC__.listen('updater://progress', (p) => window.progress.push(p));");
    Json installed = app.invoke("plugin:updater|download_and_install");
    ASSERT_TRUE(installed.contains("err")) << installed;
    EXPECT_NE(installed["err"].get<std::string>().find(error), std::string::npos) << installed;
    // Every byte the server sent arrived; the refusal is the verification's.
    Json last = app.execute("return window.progress[window.progress.length - 1] || null;");
    ASSERT_TRUE(last.is_object()) << "no download progress reached the page";
    EXPECT_EQ(last["downloaded"], last["total"]) << last;
    EXPECT_FALSE(app.wait_until(kBanner, 500ms));
    app.screenshot(std::string("updater-") + name);
    EXPECT_TRUE(read_file(copy.program) == original) << "the installed program changed";
    EXPECT_EQ(folder_listing(copy.folder.path()), std::vector<std::string>{kProgramName});
    EXPECT_EQ(app.execute(std::string("return ") + kCockpit + ";"), Json(true)) << "the running program stopped";
  }

  {
    SCOPED_TRACE("a signed newer release");
    UpdateServer server(work_.path() / "release.log", {"--file", stand_in.string()});
    InstalledCopy copy;
    App app(options_for(copy));
    ASSERT_TRUE(app.wait_until(std::string(kBanner) + "?.textContent.includes('Restart to update to v" +
                                   kNewerVersion + "')",
                               20s))
        << server.output();
    // The banner shows only once the release is verified and in place.
    EXPECT_EQ(read_file(copy.program), read_file(stand_in));
    EXPECT_EQ(fs::status(copy.program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(folder_listing(copy.folder.path()), std::vector<std::string>{kProgramName});
    // The web view paints the newly shown banner a frame later than the page reports it.
    app.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    app.screenshot("updater-banner");
    EXPECT_TRUE(read_file(marker_).empty());

    // Clicked after the script returns: the restart replaces the page the driver talks to.
    app.execute("setTimeout(() => [...document.querySelectorAll('.qrv-update-banner button')]"
                ".find((button) => button.textContent === 'Restart').click(), 100);");
    ASSERT_TRUE(wait_for_file(marker_, 10s)) << "the restart did not start the installed release";
    std::string started = read_file(marker_);
    EXPECT_TRUE(started.starts_with("started\n")) << started;
    EXPECT_NE(started.find("\n--automation\n"), std::string::npos) << "the restart kept the program's arguments: " << started;
  }
}

}  // namespace
}  // namespace e2e
