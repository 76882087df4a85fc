/*
 * Runs a desktop program end to end on an Xvfb display of its own and gives tests the means to
 * steer and inspect it. App writes an environment into a temporary folder, starts WebKitWebDriver
 * on a free loopback port and opens a session, which makes the driver launch the program. After
 * that, page scripts, commands, window switches and screenshots all pass through one HTTP helper,
 * while key presses and window searches go through xdotool to the X server. Child processes each
 * lead their own process group, so stopping one also reaches what it started.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

extern char** environ;

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Each entry is split at its first '=', so a value may itself contain '='. Entries from extra are
// written last and replace inherited ones of the same name, which leaves one entry per name.
std::vector<std::string> merged_environment(const Environment& extra) {
  Environment all;
  for (char** each = environ; *each != nullptr; ++each) {
    std::string entry(*each);
    auto equals = entry.find('=');
    if (equals != std::string::npos) all[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  for (const auto& [key, value] : extra) all[key] = value;
  std::vector<std::string> entries;
  for (const auto& [key, value] : all) entries.push_back(key + "=" + value);
  return entries;
}

// The result points into the buffers of texts, so texts must outlive it and stay unmodified. The
// closing null is how posix_spawnp finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Gathers six bits per character and emits a byte once eight are there; bits is the number of
// spare bits minus eight. For "TWFu" the digits are 19, 22, 5, 46: after the second, value is 1238
// and bits is 4, so 1238 >> 4 = 77, 'M'; 'a' and 'n' follow. Padding and line breaks are skipped,
// and leftover bits at the end are dropped.
std::string decode_base64(const std::string& text) {
  std::string out;
  int value = 0, bits = -8;
  for (unsigned char c : text) {
    int digit;
    if (c >= 'A' && c <= 'Z') digit = c - 'A';
    else if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
    else if (c >= '0' && c <= '9') digit = c - '0' + 52;
    else if (c == '+') digit = 62;
    else if (c == '/') digit = 63;
    else continue;
    value = (value << 6) + digit;
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((value >> bits) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

}  // namespace

// mkdtemp replaces the X characters in the buffer it is given, so pattern holds the real folder
// name afterwards.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Starts argv[0], looked up on PATH, without waiting for it; argv must not be empty. Without an
// output file the child shares this process's stdout and stderr.
Process::Process(const std::vector<std::string>& argv, const Environment& extra,
                 const std::optional<std::filesystem::path>& output) {
  // The spawn call wants mutable char pointers, so the arguments are copied into strings that live
  // until it returns.
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = merged_environment(extra);
  auto argument_pointers = pointers(arguments);
  auto environment_pointers = pointers(environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output) {
    // Append mode keeps earlier output when several processes use one file in turn, as App's
    // driver attempts do. Stderr then duplicates descriptor 1, so it must come after this open.
    posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 means a new group whose id is the child's own pid; stop() relies on this when it
  // signals -pid_.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  int error = posix_spawnp(&pid_, arguments[0].c_str(), &actions, &attributes, argument_pointers.data(),
                           environment_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (error != 0) throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
}

Process::~Process() { stop(); }

// Gives the exit code, or 128 plus the signal number for a killed child: SIGTERM, 15, gives 143.
// An empty result means no exit was seen within the limit. A limit of zero still checks once,
// which makes it a cheap test for whether the child has ended.
std::optional<int> Process::wait_for(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // A child can be reaped only once, so its status is kept for later calls.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

// Asks the whole group to end, then kills it if the child is still there after three seconds. Once
// an exit is recorded nothing is signalled, since the system may have reused the pid. The pid_
// check matters because kill with 0 would hit the caller's own group.
void Process::stop() {
  if (status_ || pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  if (!wait_for(3s)) {
    ::kill(-pid_, SIGKILL);
    wait_for(3s);
  }
}

// Lets Xvfb choose a free display number and report it through a pipe, so tests running side by
// side need not agree on numbers.
VirtualDisplay::VirtualDisplay() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("cannot make a pipe");
  server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                           "1600x1000x24", "-nolisten", "tcp"},
                  Environment{}, "/dev/null");  // it reports every display number it finds taken
  ::close(fds[1]);
  // With this side's write end closed, an Xvfb that dies early ends the pipe, and read returns 0
  // instead of the loop sitting out the ten seconds.
  pollfd ready{fds[0], POLLIN, 0};
  std::string number;
  while (::poll(&ready, 1, 10'000) > 0) {
    char buffer[16];
    ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
    // The number may arrive in pieces; the newline marks it complete.
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + number;
}

// Returns what xdotool printed, stderr included, or whatever was written by then if it runs past
// 20 seconds. The exit status is not reported. temp is declared before process, so the process is
// stopped before its output folder goes away.
std::string xdotool(const VirtualDisplay& display, const std::vector<std::string>& arguments) {
  TempDir temp;
  std::filesystem::path output = temp.path() / "out";
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Window names are UTF-8; xdotool reads them through its locale's character set.
  Process process(argv, Environment{{"DISPLAY", display.name()}, {"LC_ALL", "C.UTF-8"}}, output);
  process.wait_for(20s);
  return read_file(output);
}

std::filesystem::path desktop_binary() { return QUORVANE_DESKTOP_BINARY; }

std::filesystem::path desktop_peer() { return QUORVANE_DESKTOP_PEER; }

std::filesystem::path screenshot_dir() {
  std::filesystem::path folder = std::filesystem::path(QUORVANE_BUILD_DIR) / "e2e-screenshots";
  std::filesystem::create_directories(folder);
  return folder;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The zeroed address asks for port 0, so the kernel picks a free port and getsockname reveals it.
// Closing the socket releases the port again, so another process can take it before the caller
// does.
int free_port() {
  int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socket_fd);
  return ntohs(address.sin_port);
}

// Goes two folders up from this source file's own, to the folder that holds platform/.
std::filesystem::path source_root() {
  return std::filesystem::weakly_canonical(std::filesystem::path(__FILE__).parent_path() / ".." / "..");
}

// Returns the first executable match in PATH order, or an empty path if there is none. Empty PATH
// entries are skipped, not read as the current folder.
std::filesystem::path on_path(const std::string& program) {
  std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(path, dir, ':');) {
    std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The first variable that is set decides, even if it is empty. QUORVANE_DEPS_CACHE is used as the
// cache folder itself, while the other two get a quorvane-deps level: HOME=/tmp/h gives
// /tmp/h/.cache/quorvane-deps/agent-tools.
std::filesystem::path agent_tools_dir() {
  namespace fs = std::filesystem;
  if (const char* cache = std::getenv("QUORVANE_DEPS_CACHE")) return fs::path(cache) / "agent-tools";
  if (const char* xdg = std::getenv("XDG_CACHE_HOME")) return fs::path(xdg) / "quorvane-deps" / "agent-tools";
  return fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/root") / ".cache" / "quorvane-deps" / "agent-tools";
}

// Returns only once the page has loaded and its command bridge exists; otherwise it throws. The
// driver gets this environment and the program inherits it from there.
App::App(AppOptions options) {
  data_dir_ = temp_.path() / "data";
  Environment environment = options.environment;
  // DISPLAY is overwritten because the program must appear on this App's display; the try_emplace
  // defaults below give way to whatever the test set.
  environment["DISPLAY"] = display_.name();
  environment.try_emplace("QUORVANE_DATA_DIR", data_dir_.string());
  environment.try_emplace("NO_COLOR", "1");
  environment.try_emplace("GDK_BACKEND", "x11");
  // The web view keeps its storage under these; each App starts with its own unless a test shares one.
  environment.try_emplace("XDG_DATA_HOME", (temp_.path() / "xdg-data").string());
  environment.try_emplace("XDG_CACHE_HOME", (temp_.path() / "xdg-cache").string());
  // Read back from the map, so a folder supplied by the test is the one wait_for_storage_on_disk
  // searches.
  storage_dir_ = environment["XDG_DATA_HOME"];
  // Nothing leaves the machine: the embedding model's hub is a closed loopback port, so the embedder
  // fails at once and graph search stays full text.
  environment.try_emplace("QUORVANE_MODEL_HUB", "http://127.0.0.1:9");
  Json capabilities{{"capabilities",
                     {{"alwaysMatch",
                       {{"webkitgtk:browserOptions",
                         {{"binary", options.binary.string()}, {"args", Json::array({"--automation"})}}}}}}}};
  // Another test may take the same free port first; our driver then exits and we try a new one.
  std::string last_failure = "WebKitWebDriver did not start";
  for (int attempt = 0; attempt < 5 && session_.empty(); ++attempt) {
    port_ = free_port();
    // On a retry, emplace first destroys the previous Process, which stops the old driver before
    // the new one starts.
    driver_.emplace(std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port_)}, environment,
                    temp_.path() / "driver.log");
    auto deadline = std::chrono::steady_clock::now() + 20s;
    bool listening = false;
    while (!listening && !driver_->wait_for(0ms) && std::chrono::steady_clock::now() < deadline) {
      httplib::Client client("127.0.0.1", port_);
      auto answer = client.Get("/status");
      listening = answer && answer->status == 200;
      if (!listening) std::this_thread::sleep_for(50ms);
    }
    // The 200 may have come from another test's driver on the same port. Ours exits when it cannot
    // bind, and the extra 100 ms gives that time to show.
    if (!listening || driver_->wait_for(100ms)) continue;
    try {
      session_ = request("POST", "/session", capabilities).at("sessionId").get<std::string>();
    } catch (const std::exception& failure) {
      // A machine under heavy load now and then loses the first session; start afresh. The driver's log
      // holds the program's own output too.
      last_failure = std::string(failure.what()) + "\n" + read_file(temp_.path() / "driver.log");
    }
  }
  if (session_.empty()) throw std::runtime_error("no WebDriver session: " + last_failure);
  // 30 seconds is below the 60 second read timeout in request(), so a stuck script comes back as a
  // driver error instead of a dropped connection.
  request("POST", "/session/" + session_ + "/timeouts", Json{{"script", 30'000}});
  if (!wait_until("window.__QUORVANE_IPC__ !== undefined && document.readyState === 'complete'")) {
    throw std::runtime_error("the page did not load");
  }
}

// Ends the session first so the driver can close the program, then stops the driver while the
// display and the temporary folder still exist. The direct client call reports failure in its
// result, whereas request() would throw from a destructor.
App::~App() {
  if (!session_.empty()) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(5s);
    client.Delete("/session/" + session_);
  }
  driver_.reset();
}

// Returns the "value" member of the driver's reply, or null if there is none. Throws on a failed
// connection, a reply that is not JSON, or a status other than 200. The body is used for POST
// only, and a null one is sent as an empty object.
Json App::request(const std::string& method, const std::string& path, const Json& body) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(path == "/session" ? 30s : 60s);
  client.set_connection_timeout(5s);
  httplib::Result answer = method == "GET"    ? client.Get(path)
                           : method == "DELETE" ? client.Delete(path)
                                                : client.Post(path, body.is_null() ? "{}" : body.dump(), "application/json");
  if (!answer) throw std::runtime_error("WebDriver " + method + " " + path + " failed: " + httplib::to_string(answer.error()));
  // With exceptions turned off, bad input yields a discarded value, so the error below can quote
  // the raw answer.
  Json reply = Json::parse(answer->body, nullptr, false);
  if (reply.is_discarded()) throw std::runtime_error("WebDriver answered no JSON: " + answer->body);
  if (answer->status != 200) throw std::runtime_error("WebDriver " + path + ": " + reply.dump());
  return reply.value("value", Json());
}

// The script is a function body: it reads args through arguments and must use return to hand back
// a result.
Json App::execute(const std::string& script, const Json& args) {
  return request("POST", "/session/" + session_ + "/execute/sync", Json{{"script", script}, {"args", args}});
}

// The driver adds a callback as the last argument and answers when the script calls it, so two
// args arrive as three arguments.
Json App::execute_async(const std::string& script, const Json& args) {
  return request("POST", "/session/" + session_ + "/execute/async", Json{{"script", script}, {"args", args}});
}

// Both outcomes go through the callback, as {"ok": ...} or {"err": "..."}, so a rejected command
// is a normal result here and not an exception.
Json App::invoke(const std::string& cmd, const Json& args) {
  return execute_async(R"JS(
    const [cmd, args, done] = arguments;
    window.__QUORVANE_IPC__.invoke(cmd, args).then((ok) => done({ ok }), (err) => done({ err: String(err) }));
  )JS",
                       Json::array({cmd, args}));
}

// The helpers live on window and vanish when the page loads anew, so install them again after
// that. qvSet calls the prototype's setter because frameworks such as React put their own on the
// field and would miss the change. qvPress raises a script error if no button has that exact
// trimmed text; qvHasButton counts enabled buttons only.
void App::install_form_helpers() {
  execute(R"JS(
    window.qvSet = (label, value) => {
      const field = document.querySelector(`input[aria-label="${label}"]`);
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, value);
      field.dispatchEvent(new Event("input", { bubbles: true }));
    };
    window.qvPress = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text).click();
    window.qvHasButton = (text) => [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === text && !b.disabled);
  )JS");
}

// The condition must be a single JavaScript expression, as it is placed inside Boolean(). Errors
// count as "not yet", so a misspelt condition shows up as a timeout and a false result.
bool App::wait_until(const std::string& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      if (execute("return Boolean(" + condition + ");") == Json(true)) return true;
    } catch (const std::exception&) {
      // The page may be between loads.
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Stores a fresh marker and searches the files under storage_dir_ until it turns up, which shows
// the web view has written storage out since this call. Process id, counter and clock keep markers
// left in a shared folder from matching.
bool App::wait_for_storage_on_disk(std::chrono::milliseconds limit) {
  static int count = 0;
  const std::string marker = "qv-flush-" + std::to_string(::getpid()) + "-" + std::to_string(++count) + "-" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  execute("localStorage.setItem('quorvane-test:flush', arguments[0]);", Json::array({marker}));
  // The web view keeps values as UTF-16 text; look for either form.
  std::string wide;
  // A zero byte after each character gives little-endian UTF-16, which holds because the marker is
  // plain ASCII.
  for (char c : marker) wide += std::string{c, '\0'};
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    // The web view may add or remove files during the walk, so an error just ends this pass and
    // the next one starts over.
    for (auto it = std::filesystem::recursive_directory_iterator(storage_dir_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::string content = read_file(it->path());
      if (content.find(wide) != std::string::npos || content.find(marker) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::filesystem::path App::screenshot(const std::string& name) {
  // The driver takes the last frame the view painted, which may be older than what the page shows:
  // wait for the document and its fonts, then for two animation frames, the second after a paint.
  constexpr char kPainted[] = R"JS(
    const done = arguments[arguments.length - 1];
    const frames = () => requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
    const fonts = () => (document.fonts ? document.fonts.ready : Promise.resolve()).then(frames, frames);
    if (document.readyState === "complete") fonts();
    else addEventListener("load", fonts, { once: true });
  )JS";
  try {
    execute_async(kPainted);
  } catch (const std::exception&) {
    // A page between loads: the picture shows whatever is there.
  }
  // The picture arrives as base64 text of a PNG; an earlier file of the same name is overwritten.
  Json image = request("GET", "/session/" + session_ + "/screenshot");
  std::filesystem::path file = screenshot_dir() / (name + ".png");
  std::ofstream(file, std::ios::binary) << decode_base64(image.get<std::string>());
  return file;
}

// --sync makes xdotool wait for the window to appear, bounded by the 20 seconds in xdotool(). If
// several windows match, the first line wins; no output gives an empty id.
std::string App::window_id() {
  std::string found = xdotool(display_, {"search", "--sync", "--onlyvisible", "--name", "^Quorvane$"});
  return found.substr(0, found.find('\n'));
}

std::vector<std::string> App::window_handles() {
  return request("GET", "/session/" + session_ + "/window/handles").get<std::vector<std::string>>();
}

std::string App::current_handle() { return request("GET", "/session/" + session_ + "/window").get<std::string>(); }

// Later scripts and screenshots act on the chosen window.
void App::switch_to(const std::string& handle) {
  request("POST", "/session/" + session_ + "/window", Json{{"handle", handle}});
}

// Keys go in through the X server, so they take the same path as a real keyboard. Focus must come
// first, since the key command names no window and goes to whichever has focus.
void App::press_keys(const std::string& keys) {
  std::string window = window_id();
  xdotool(display_, {"windowfocus", "--sync", window});
  xdotool(display_, {"key", "--clearmodifiers", keys});
}

// EXPECT_TRUE marks the test as failed but does not stop it, so after a rejected command the
// caller goes on with a null value.
Json ok(App& app, const std::string& cmd, const Json& args) {
  Json r = app.invoke(cmd, args);
  EXPECT_TRUE(r.contains("ok")) << cmd << ": " << r.dump();
  return r.value("ok", Json());
}

}  // namespace e2e
