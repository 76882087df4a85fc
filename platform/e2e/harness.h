// End-to-end test harness: the real quorvane-desktop on a private Xvfb display, driven over W3C
// WebDriver by WebKitWebDriver, plus real key presses through XTEST (xdotool). Every process a test
// starts is stopped by its id when the owning object goes away.
//
// Adding a test: include this header in a new platform/e2e/*_e2e_test.cpp, make an `App` (it starts
// the display, the driver and the program) and drive the page with `execute` / `execute_async`.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

using Json = nlohmann::json;
using Environment = std::map<std::string, std::string>;

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A child process in its own process group; stopped (SIGTERM, then SIGKILL) when destroyed.
class Process {
 public:
  // `extra` is added to (and overrides) this process's environment. Standard output and error go to
  // `output` when given.
  Process(const std::vector<std::string>& argv, const Environment& extra,
          const std::optional<std::filesystem::path>& output = std::nullopt);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  // The exit status (128 + signal for a signal), or none when it is still running after `limit`.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  void stop();

 private:
  int pid_ = -1;
  std::optional<int> status_;
};

// A private X display.
class VirtualDisplay {
 public:
  VirtualDisplay();
  const std::string& name() const { return name_; }  // ":N"

 private:
  std::string name_;
  std::optional<Process> server_;
};

// Runs xdotool on the display and returns its standard output.
std::string xdotool(const VirtualDisplay& display, const std::vector<std::string>& arguments);

std::filesystem::path desktop_binary();
// Another GTK program on the display: a clipboard owner or a drag source (desktop_peer.cpp).
std::filesystem::path desktop_peer();
std::filesystem::path screenshot_dir();
std::string read_file(const std::filesystem::path& file);
// A loopback port nothing listens on at the moment.
int free_port();
// The root of the source tree.
std::filesystem::path source_root();
// The program's path in a folder of PATH, or an empty path.
std::filesystem::path on_path(const std::string& program);
// Where scripts/install-deps put the pinned agent programs (scripts/lib/env.sh names the dependency cache).
std::filesystem::path agent_tools_dir();

struct AppOptions {
  // For the program (through the driver). QUORVANE_DATA_DIR, XDG_DATA_HOME and XDG_CACHE_HOME default
  // to folders of the App's own, so no two Apps share the web view's storage unless a test says so.
  Environment environment;
  std::filesystem::path binary = desktop_binary();
};

// The program under WebKitWebDriver with one session whose browsing context is the main window.
class App {
 public:
  explicit App(AppOptions options = {});
  ~App();

  // Runs `script` in the page (a function body; `arguments` holds `args`) and returns its value.
  Json execute(const std::string& script, const Json& args = Json::array());
  // As `execute`, with the completion callback as the last of `arguments`.
  Json execute_async(const std::string& script, const Json& args = Json::array());
  // Invokes `cmd` from the page as the interface does: {"ok": result} or {"err": the rejection's text}.
  Json invoke(const std::string& cmd, const Json& args = Json::object());
  // Defines the page helpers the form-filling tests use: qvSet(label, value) types into a React-controlled
  // field, qvPress(text) clicks the button with that text, qvHasButton(text) tells whether it is enabled.
  void install_form_helpers();
  // Waits until `condition` (a page expression) is true; false when `limit` passes first. The default
  // holds on a machine with every core busy.
  bool wait_until(const std::string& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits until what the page has put in its local storage so far is on disk, where the next start of the
  // program finds it: a fresh marker stored now reaches a file of the web view's storage folder. False when
  // `limit` passes first.
  bool wait_for_storage_on_disk(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Saves a PNG of the page under the build folder and returns its path.
  std::filesystem::path screenshot(const std::string& name);
  // The X window of the main window, for key presses.
  std::string window_id();
  // The driver's handles of the open windows; `switch_to` makes one the target of execute.
  std::vector<std::string> window_handles();
  std::string current_handle();
  void switch_to(const std::string& handle);
  void press_keys(const std::string& keys);  // xdotool key syntax: "ctrl+comma"

  const VirtualDisplay& display() const { return display_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // The driver's log, which holds the program's standard output and error too.
  std::filesystem::path driver_log() const { return temp_.path() / "driver.log"; }

 private:
  Json request(const std::string& method, const std::string& path, const Json& body = nullptr);

  TempDir temp_;
  VirtualDisplay display_;
  std::filesystem::path data_dir_;
  std::filesystem::path storage_dir_;
  int port_ = 0;
  std::optional<Process> driver_;
  std::string session_;
};

// The answer of a command that must succeed; a refusal fails the test and answers null.
Json ok(App& app, const std::string& cmd, const Json& args = Json::object());

}  // namespace e2e
