/*
 * Serves the browser's return from a sign-in on a loopback port. listen() binds the first free
 * candidate port and hands the listener to a detached thread, where start() accepts connections
 * one at a time until a callback arrives, accepting fails or the time limit passes. Requests for
 * other paths get a 404 and the wait goes on. A callback closes the listener, gets the page and
 * has its query string emitted as an app event; the query is not interpreted here. The Listener
 * moves along this path, so one owner at a time holds the socket.
 */
#include "desktop/identity/auth_callback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/utf8_lossy.h"

namespace desktop::auth_callback {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
// Placeholder in the page template that success_page() replaces with the drawing; the two
// spellings must stay the same.
constexpr std::string_view kGooseMarker = "__GOOSE__";

// 14 rows of 36 cells: a goose in flight facing right ("." is empty).
constexpr std::array<std::string_view, 14> kGooseSprite = {
    "..........BB........................",
    "..........BBBB......................",
    "...........BDDBB................MM..",
    "...........BBDDBB..............MKMYY",
    "............BBDDBB............MMMYZ.",
    "............BBBDDBB..........MM.....",
    ".............BBBDDBB........MM......",
    "......MMMMMMMMBBBDDBMMMMMMMMM.......",
    "...TMMMMMMMMMMMMMMMMMMMMMMMM........",
    "..TTMMMMMMMMMMMMMMMMMMMMMMM.........",
    ".TTTMMMMMMMMMMMMMMMMMMMMMM..........",
    "..TTTTMMMMMMMMMMMMMMMMMM............",
    ".....TTTTTMMMMMMMMMMM...............",
    ".........TTTTTT.....................",
};

// One page serves both outcomes, and the HTTP status is 200 for both. The script looks at the
// page's own address: with `?error=access_denied` it changes the title and shows that word, while
// `error_description` wins if both are present. The text is set through textContent, so markup in
// it is displayed and not interpreted. The g- classes colour the cells of the sprite and must
// match those that goose_class() returns.
constexpr std::string_view kPageTemplate = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>Quorvane</title>
<style>
:root {
  color-scheme: light dark;
  --bg-window: #071122; --text-hi: #f2f6fc; --text-mid: #8fa6c6; --text-ghost: #6f83a6;
  --mint: #fcfbf8; --ok: #6ecd9c; --red: #ff6b7a;
  --g-m: #4fffb0; --g-t: #2fc98c; --g-b: #4daffe; --g-d: #2f89d8; --g-y: #e8ff3a; --g-z: #c3d631; --g-k: #071122;
  --mono: "Hack", "JetBrains Mono", "SF Mono", Menlo, Consolas, "DejaVu Sans Mono", monospace;
}
@media (prefers-color-scheme: light) {
  :root {
    --bg-window: #fcfbf8; --text-hi: #0b1b33; --text-mid: #44546c; --text-ghost: #647082;
    --mint: #0b1b33; --ok: #2fa36b; --red: #dc2626;
    --g-m: #7fb4f0; --g-t: #4a7bc0; --g-b: #f6c6d8; --g-d: #d89ab8; --g-y: #ffb59e; --g-z: #e0906e; --g-k: #fcfbf8;
  }
}
.g-m { fill: var(--g-m); } .g-t { fill: var(--g-t); } .g-b { fill: var(--g-b); } .g-d { fill: var(--g-d); }
.g-y { fill: var(--g-y); } .g-z { fill: var(--g-z); } .g-k { fill: var(--g-k); }
html, body { height: 100%; margin: 0; }
body {
  background: var(--bg-window);
  display: flex; align-items: center; justify-content: center;
  font-family: -apple-system, "Segoe UI", "Inter", "Helvetica Neue", Arial, sans-serif;
  overflow: hidden;
}
body::before {
  content: ""; position: fixed; left: 50%; top: calc(-10vh - 60vmax); width: 120vmax; height: 120vmax;
  transform: translateX(-50%); pointer-events: none;
  background: radial-gradient(circle at center, color-mix(in srgb, var(--mint) 7%, transparent) 0%, transparent 65%);
}
.stage {
  position: relative; width: 340px; text-align: center;
  animation: rise 0.7s cubic-bezier(0.16,1,0.3,1) both;
}
@keyframes rise { from { opacity: 0; transform: translateY(14px); } to { opacity: 1; transform: translateY(0); } }
.goose { display: block; width: 92px; margin: 0 auto 18px; animation: bob 2.6s ease-in-out infinite; }
.goose svg { display: block; width: 92px; height: auto; }
@keyframes bob { 0%, 100% { transform: translateY(0); } 50% { transform: translateY(-5px); } }
.wordmark {
  font-family: var(--mono); font-weight: 600; font-size: 54px; text-transform: uppercase;
  letter-spacing: 0.11em; color: var(--text-hi); line-height: 1;
}
.caret { color: var(--mint); }
@media (prefers-reduced-motion: no-preference) {
  .wordmark .caret { animation: blink 1s steps(1, end) 5; }
}
@keyframes blink { 0% { opacity: 1; } 50% { opacity: 0; } }
.tagline {
  font-family: var(--mono); font-size: 9.5px; letter-spacing: 4px; color: var(--text-ghost);
  margin: 14px 0 40px;
}
#title {
  font-family: var(--mono); font-weight: 600; font-size: 18px; text-transform: uppercase;
  letter-spacing: 0.08em; color: var(--mint); margin: 0 0 10px;
}
#title .caret { color: var(--ok); }
body.is-error #title .caret { color: var(--red); }
#sub { font-size: 14px; line-height: 1.6; color: var(--text-mid); margin: 0; }
</style>
</head>
<body>
<main class="stage">
<div class="goose" aria-hidden="true">__GOOSE__</div>
<div class="wordmark">Quorvane<span class="caret">_</span></div>
<div class="tagline">AGENTIC CODING COCKPIT</div>
<h1 id="title">You're in<span class="caret">_</span></h1>
<p id="sub">Quorvane has the controls. You can close this tab.</p>
</main>
<script>
(function () {
  var params = new URLSearchParams(window.location.search);
  var error = params.get("error_description") || params.get("error");
  if (!error) return;
  document.body.classList.add("is-error");
  var title = document.getElementById("title");
  var caret = document.createElement("span");
  caret.className = "caret";
  caret.textContent = "_";
  title.textContent = "Sign-in didn't complete";
  title.appendChild(caret);
  document.getElementById("sub").textContent = "Head back to Quorvane and try again. (" + error + ")";
})();
</script>
</body>
</html>
)PAGE";

// Maps a sprite cell to its CSS class. 'M' has no case of its own and takes the default, as would
// an unknown letter; empty cells are skipped by the caller.
const char* goose_class(char cell) {
  switch (cell) {
    case 'B': return "g-b";
    case 'D': return "g-d";
    case 'K': return "g-k";
    case 'T': return "g-t";
    case 'Y': return "g-y";
    case 'Z': return "g-z";
    default: return "g-m";
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The token after the method, if the request has one.
std::optional<std::string_view> request_target(std::string_view text) {
  // For `GET /path?a=1 HTTP/1.1` the first pass skips over `GET` and the second returns
  // `/path?a=1`. The result is a view into `text`, which has to outlive it.
  std::size_t position = 0;
  for (int token = 0; token < 2; ++token) {
    while (position < text.size() && is_space(text[position])) ++position;
    if (position == text.size()) return std::nullopt;
    std::size_t end = position;
    while (end < text.size() && !is_space(text[end])) ++end;
    if (token == 1) return text.substr(position, end - position);
    position = end;
  }
  return std::nullopt;
}

// send() may take only part of the bytes, so the rest is sent in further rounds. MSG_NOSIGNAL
// turns a closed connection into an error; without it SIGPIPE would by default end the whole
// process.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // the browser went away: nothing to do about it
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Waits until `fd` is readable or the deadline passes; false on the deadline.
bool wait_readable(int fd, Clock::time_point deadline) {
  while (true) {
    // Rounded up, so that 0.4 ms left counts as 1 and the wait does not end before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    // The cap keeps the value within poll's int. A wait longer than a minute takes several rounds,
    // each working out the remaining time anew.
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // let the following call report the failure
  }
}

// Owns an accepted socket and closes it on every way out of the serving loop's body. Copying is
// deleted because two owners would close the same descriptor twice.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Tells start() how to go on: not_found keeps it accepting, the other two end the serving.
enum class Served { not_found, callback, timed_out };

// Reads the one request of a connection and answers it; the listener is closed before a callback is
// answered, so its port is free again by the time the browser shows the page.
Served serve_connection(const Connection& connection, Listener& listener, platform::AppHandle& app,
                        Clock::time_point deadline) {
  // The deadline is that of the whole listener, not a new one for each connection.
  if (!wait_readable(connection.fd(), deadline)) return Served::timed_out;
  std::array<char, kRequestBufferSize> buffer{};
  ssize_t received = ::recv(connection.fd(), buffer.data(), buffer.size(), 0);
  // A failed recv (-1) or a closed connection (0) gives an empty text, which has no target and
  // ends in the 404 branch.
  std::string text = core::utf8_lossy(std::string_view(buffer.data(), received > 0 ? received : 0));

  auto target = request_target(text);
  if (!target || !target->starts_with(kCallbackPath)) {
    write_all(connection.fd(), kNotFound);
    return Served::not_found;
  }
  // `/path?code=1&state=2` gives `code=1&state=2`, still percent-encoded; a target without a
  // question mark gives an empty query. The copy is made because `target` only points into the
  // local `text`.
  auto question = target->find('?');
  std::string query = question == std::string_view::npos ? std::string() : std::string(target->substr(question + 1));

  listener.close();
  const std::string& page = success_page();
  write_all(connection.fd(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n");
  write_all(connection.fd(), page);
  // Emitted even if the browser left before the page was fully sent, since write_all() reports no
  // failure.
  app.emit(kCallbackEvent, platform::Json{{"query", query}});
  return Served::callback;
}

}  // namespace

// Closes the socket held so far, then takes over the other one and leaves -1 behind, so that a
// single Listener closes it. Without the self check an assignment to itself would close its own
// socket and lose it.
Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}

// Setting -1 makes a second call do nothing. Closing the old number again could hit an unrelated
// descriptor that has since been given the same number.
void Listener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Tries the ports in the given order and passes over one on which any step fails. An empty list
// fails with the same message as a list of taken ports.
core::Result<Listener> bind_first_free(std::span<const std::uint16_t> ports) {
  for (std::uint16_t port : ports) {
    // Non-blocking, so that a connection that vanishes between poll and accept cannot stall serving.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    Listener listener(fd, port);
    // Lets a port whose previous sign-in connection is still in TIME_WAIT be bound again; a port that
    // another socket listens on stays refused.
    int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Bound to the loopback address, so other machines cannot connect to the port.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 16) == 0) {
      return listener;
    }
  }
  return core::fail("all Quorvane sign-in ports are in use");
}

void start(Listener listener, std::shared_ptr<platform::AppHandle> app, std::chrono::milliseconds time_limit) {
  // Fixed once before the loop, so stray requests answered with 404 do not extend the time limit.
  const auto deadline = Clock::now() + time_limit;
  while (wait_readable(listener.fd(), deadline)) {
    // On Linux the accepted socket does not inherit the listener's non-blocking mode. write_all()
    // relies on this, as it would take EAGAIN for a browser that went away.
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return;  // accepting failed: serving ends quietly, the listener closes with this frame
    }
    Connection connection(fd);
    Served served = serve_connection(connection, listener, *app, deadline);
    // Returns past the log line below, which is meant for a listener that ran out of time.
    if (served == Served::callback) return;
    if (served == Served::timed_out) break;
  }
  core::log("quorvane_desktop_lib::auth_callback").debug("quorvane-id callback listener timed out unused");
}

// The socket is already listening when the port is returned, so a browser may connect at once: the
// kernel queues the connection until the thread accepts it.
core::Result<std::uint16_t> listen(std::span<const std::uint16_t> ports, std::shared_ptr<platform::AppHandle> app,
                                   std::chrono::milliseconds time_limit) {
  QV_TRY(auto listener, bind_first_free(ports));
  // Read before the listener is moved into the thread.
  std::uint16_t port = listener.port();
  // A thread of its own rather than a worker of the runtime: a listener may wait five minutes for the
  // browser, and three of them must not hold workers that commands need.
  try {
    // Nobody joins the thread, so it owns what it uses: the listener by move, the app handle
    // through its shared pointer.
    std::thread(&start, std::move(listener), std::move(app), time_limit).detach();
  } catch (const std::system_error& failure) {
    return core::fail(std::string("cannot start the sign-in listener: ") + failure.what());
  }
  return port;
}

// Draws each filled cell as a square of 10 units, so 36 by 14 cells fill the 360 by 140 view box,
// and a width of 92 gives a height of 92 * 140 / 360, about 35.8. The first B in row 0 is in
// column 10 and lands at x 100, y 0.
std::string goose_svg() {
  std::string svg =
      R"(<svg width="92" height="35.8" viewBox="0 0 360 140" shape-rendering="crispEdges" xmlns="http://www.w3.org/2000/svg">)";
  for (std::size_t row = 0; row < kGooseSprite.size(); ++row) {
    for (std::size_t column = 0; column < kGooseSprite[row].size(); ++column) {
      char cell = kGooseSprite[row][column];
      if (cell == '.') continue;
      svg += "<rect x=\"" + std::to_string(10 * column) + "\" y=\"" + std::to_string(10 * row) +
             "\" width=\"10\" height=\"10\" class=\"" + goose_class(cell) + "\"/>";
    }
  }
  svg += "</svg>";
  return svg;
}

const std::string& success_page() {
  // Built on the first call and kept. Initialising a local static is thread-safe in C++, which
  // matters because several listener threads may ask for the page at once.
  static const std::string page = [] {
    std::string text(kPageTemplate);
    const std::string goose = goose_svg();
    for (auto at = text.find(kGooseMarker); at != std::string::npos; at = text.find(kGooseMarker, at + goose.size())) {
      text.replace(at, kGooseMarker.size(), goose);
    }
    return text;
  }();
  return page;
}

// Answers with the port that was bound, as a JSON number, without waiting for the browser; the
// query comes later through the event.
CommandResult auth_callback_listen(CommandContext& context) {
  QV_TRY(auto port, listen(kCandidatePorts, context.app));
  return Json(port);
}

}  // namespace desktop::auth_callback

namespace desktop {

void register_auth_callback_commands(CommandRegistry& registry) {
  registry.add("auth_callback_listen", Mode::async, {}, &auth_callback::auth_callback_listen);
}

}  // namespace desktop
