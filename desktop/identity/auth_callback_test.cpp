/*
 * Exercises the sign-in callback over real loopback sockets. Network tests mostly take unused
 * ports from free_ports, start a listener with listen, play the browser with send_request and
 * compare the whole answer byte for byte. The listener serves on another thread and reports
 * through RecordingApp, whose mutex and condition variable let the test thread wait for an event.
 * One test runs start directly to watch the time limit, two inspect the picture and the page
 * without a network, and the last renders the page in an installed chromium.
 */
#include "desktop/identity/auth_callback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace desktop::auth_callback {
namespace {

using namespace std::chrono_literals;

// The shell's event side as the tests see it: every emitted event, in order.
class RecordingApp : public platform::AppHandle {
 public:
  // Runs on the serving thread while the test thread may be reading, so events_ is touched only
  // under mutex_.
  void emit(const std::string& event, const platform::Json& payload) noexcept override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
    changed_.notify_all();
  }
  std::optional<std::vector<std::uint8_t>> clipboard_image_png() override { return std::nullopt; }

  // The first event, waiting for it at most `limit`.
  std::optional<std::pair<std::string, platform::Json>> first_event(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    // The predicate covers an event that arrived before the wait began as well as spurious
    // wake-ups. After a timeout events_ is still empty, and the caller gets no value instead of a
    // hang.
    changed_.wait_for(lock, limit, [this] { return !events_.empty(); });
    if (events_.empty()) return std::nullopt;
    return events_.front();
  }

  // Unlike first_event this does not wait: it gives the count at this moment, so a caller must
  // first know that the emits it expects are over.
  std::size_t event_count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, platform::Json>> events_;
};

// Returns a connected descriptor that the caller must close, or -1 when nothing listens on the
// port.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` as a browser would (one write), then reads the whole answer until the server closes.
std::string send_request(std::uint16_t port, std::string_view request) {
  int fd = connect_to(port);
  if (fd < 0) return "(no connection)";
  // An empty request sends no bytes at all. The half-close that follows gives the server an end of
  // input, so it need not wait for the rest of a short request. MSG_NOSIGNAL turns a connection
  // already closed by the peer into an error return instead of a SIGPIPE that would end the test
  // process.
  if (!request.empty()) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  ssize_t got;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

// A socket that holds `port` on 127.0.0.1 the way another program would; -1 when it cannot.
int occupy(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // As the listener does: a port whose last connection is still in TIME_WAIT is free to listen on.
  int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding alone would not hold the port: when both sockets set SO_REUSEADDR, Linux refuses the
  // second bind only if the first socket is listening.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Ports the kernel just handed out and that nothing holds, to keep parallel tests off each other's ports.
std::vector<std::uint16_t> free_ports(std::size_t count) {
  // Every socket stays open until all ports are collected, otherwise the kernel could hand out the
  // same number twice. They are closed before returning so that the caller can bind them; from
  // then on nothing reserves them.
  std::vector<int> held;
  std::vector<std::uint16_t> ports;
  while (ports.size() < count) {
    // Port 0 asks the kernel to choose; getsockname then tells which port it was, in network byte
    // order.
    int fd = occupy(0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    held.push_back(fd);
    ports.push_back(ntohs(address.sin_port));
  }
  for (int fd : held) ::close(fd);
  return ports;
}

// Takes the body from success_page itself, so a comparison with it checks the status line, the
// headers, their order and the byte length, while the page's content is left to the page tests.
std::string expected_ok_answer() {
  const std::string& page = success_page();
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// Each case pins one parsing rule. The query starts after the first question mark, so "a?b"
// survives whole, and percent escapes stay encoded. The path is matched by its beginning, the
// method is not checked, and runs of spaces or a tab separate the parts as well as one space.
// Bytes that are not UTF-8 become U+FFFD: \xff and the cut-off \xc3 give one each, three bytes
// apiece.
TEST(AuthCallback, AnswersTheCallbackAndPassesItsRawQuery) {
  struct Case {
    std::string request;
    std::string query;
  };
  const Case cases[] = {
      {"GET /auth/callback?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "code=abc&state=xyz"},
      {"GET /auth/callback HTTP/1.1\r\n\r\n", ""},
      {"GET /auth/callback?a?b HTTP/1.1\r\n\r\n", "a?b"},
      {"GET /auth/callback?next=%2Fhome%20x&code=a%3Db HTTP/1.1\r\n\r\n", "next=%2Fhome%20x&code=a%3Db"},
      {"GET /auth/callbackx?z=1 HTTP/1.1\r\n\r\n", "z=1"},
      {"POST   /auth/callback?m=1\tHTTP/1.1\r\n\r\n", "m=1"},
      {"GET /auth/callback?bad=\xff\xc3 HTTP/1.1\r\n\r\n", "bad=\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto app = std::make_shared<RecordingApp>();
    // A listener ends after one callback, so each case needs its own listener and its own
    // recorder.
    auto port = listen(free_ports(3), app, 5s);
    ASSERT_TRUE(port) << port.error().message;
    EXPECT_EQ(send_request(*port, c.request), expected_ok_answer()) << c.request;
    auto event = app->first_event();
    ASSERT_TRUE(event) << c.request;
    EXPECT_EQ(event->first, "quorvane-id://callback");
    EXPECT_EQ(event->second, (platform::Json{{"query", c.query}})) << c.request;
    EXPECT_EQ(event->second.dump(), (platform::Json{{"query", c.query}}).dump());
  }
}

// Covers a different path, a request without a path, no bytes at all, a path that is too short,
// and the callback path in a place other than the start. None of them may use up the listener,
// which must still serve the real callback afterwards.
TEST(AuthCallback, OtherRequestsGetNotFoundAndTheListenerKeepsWaiting) {
  auto app = std::make_shared<RecordingApp>();
  auto port = listen(free_ports(3), app, 5s);
  ASSERT_TRUE(port) << port.error().message;
  // 24 bytes of status line, 19 of Content-Length and 2 for the blank line make 45.
  ASSERT_EQ(kNotFound.size(), 45u);
  for (std::string request : {"GET /favicon.ico HTTP/1.1\r\n\r\n", "GET", "", "GET /auth/call HTTP/1.1\r\n\r\n",
                              "GET /x/auth/callback?code=1 HTTP/1.1\r\n\r\n"}) {
    EXPECT_EQ(send_request(*port, request), kNotFound) << '"' << request << '"';
  }
  EXPECT_EQ(app->event_count(), 0u);
  EXPECT_EQ(send_request(*port, "GET /auth/callback?code=late HTTP/1.1\r\n\r\n"), expected_ok_answer());
  auto event = app->first_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->second["query"], "code=late");
  // One listener serves exactly one callback.
  EXPECT_EQ(send_request(*port, "GET /auth/callback?code=again HTTP/1.1\r\n\r\n"), "(no connection)");
  EXPECT_EQ(app->event_count(), 1u);
}

TEST(AuthCallback, TakesTheFirstFreePortAndRefusesWhenAllAreBusy) {
  auto ports = free_ports(3);
  auto app = std::make_shared<RecordingApp>();

  // With ports[0] taken, the search must move on to ports[1] and not give up.
  int other_program = occupy(ports[0]);
  ASSERT_GE(other_program, 0);
  auto second = listen(ports, app, 5s);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, ports[1]);
  ::close(other_program);

  // Now ports[0] is free again while the listener from above still holds ports[1], so the next two
  // calls get ports[0] and ports[2], and a fourth finds nothing left.
  auto first = listen(ports, app, 5s);
  auto third = listen(ports, app, 5s);
  ASSERT_TRUE(first && third);
  EXPECT_EQ(*first, ports[0]);
  EXPECT_EQ(*third, ports[2]);
  auto fourth = listen(ports, app, 5s);
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error().message, "all Quorvane sign-in ports are in use");

  // Serving a callback frees its port before the browser has the page.
  EXPECT_EQ(send_request(ports[1], "GET /auth/callback?code=1 HTTP/1.1\r\n\r\n"), expected_ok_answer());
  auto again = listen(ports, app, 5s);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, ports[1]);

  // Finishes the three listeners that are still waiting, so none stays until its time limit. Their
  // events join the one from the earlier callback on ports[1], which makes four. The count is read
  // without waiting, so an event has to be emitted before its client sees the connection close.
  for (auto port : {ports[0], ports[1], ports[2]}) send_request(port, "GET /auth/callback HTTP/1.1\r\n\r\n");
  EXPECT_EQ(app->event_count(), 4u);
}

TEST(AuthCallback, ClosesUnusedAfterItsTimeLimit) {
  struct Case {
    const char* name;
    bool connect_silently;  // a browser that connects and never sends its request
  };
  for (const Case& c : {Case{"nobody comes", false}, Case{"a silent connection", true}}) {
    // A single port leaves the second bind_first_free no other choice: it succeeds only if that
    // very port was released.
    auto ports = free_ports(1);
    auto listener = bind_first_free(ports);
    ASSERT_TRUE(listener) << listener.error().message;
    auto app = std::make_shared<RecordingApp>();
    // Calls start on a thread the test owns, because joining it shows that serving has really
    // ended; listen returns only the port.
    std::thread serving(&start, std::move(*listener), app, 150ms);
    // The socket is already listening, so the kernel completes this connection even if the serving
    // thread has not reached its accept yet.
    int silent = c.connect_silently ? connect_to(ports[0]) : -1;
    serving.join();
    // Closed only after the join, so it is the time limit and not a hang-up by the client that
    // ends the serving.
    if (silent >= 0) ::close(silent);
    EXPECT_EQ(app->event_count(), 0u) << c.name;
    // The next sign-in can bind the port again.
    auto next = bind_first_free(ports);
    EXPECT_TRUE(next) << c.name << ": the port was not freed";
  }
}

TEST(AuthCallback, CommandListensOnTheSignInPorts) {
  // End-to-end sign-in tests running beside this one hold the ports for a moment: wait for them.
  int held = -1, next = -1;
  // Gives up after 100 attempts with pauses of 100 ms, about ten seconds.
  for (int attempt = 0; attempt < 100 && (held < 0 || next < 0); ++attempt) {
    // Lets go of whatever the last attempt got before trying again. Two test processes that each
    // kept one port would otherwise block each other for the whole loop.
    if (held >= 0) ::close(held);
    if (next >= 0) ::close(next);
    held = occupy(kCandidatePorts[0]);
    next = occupy(kCandidatePorts[1]);
    if (held < 0 || next < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (held < 0 || next < 0) {
    if (held >= 0) ::close(held);
    if (next >= 0) ::close(next);
    GTEST_SKIP() << "the sign-in ports are held by another program on this machine";
  }
  ::close(next);
  // 43110 is still occupied here and 43111 has just been released, so the command must pass over
  // the first candidate and answer the second.
  Runtime runtime(1, 1);
  AppState state;
  auto app = std::make_shared<RecordingApp>();
  CommandContext context{state, runtime, app, "main"};

  auto port = auth_callback_listen(context);
  ::close(held);
  ASSERT_TRUE(port) << port.error().message;
  ASSERT_EQ(*port, platform::Json(43111));
  send_request(43111, "GET /auth/callback?code=c HTTP/1.1\r\n\r\n");
  auto event = app->first_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->second["query"], "code=c");

  CommandRegistry registry;
  register_auth_callback_commands(registry);
  const auto* entry = registry.find("auth_callback_listen");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->mode, Mode::async);
}

TEST(AuthCallback, GooseIsOneRectanglePerFilledCell) {
  std::string svg = goose_svg();
  EXPECT_EQ(svg.find('\n'), std::string::npos);
  // The drawn size keeps the proportions of the view box: 92 * 140 / 360 is 35.8 when rounded.
  EXPECT_TRUE(svg.starts_with(R"(<svg width="92" height="35.8" viewBox="0 0 360 140" shape-rendering="crispEdges" )"
                              R"(xmlns="http://www.w3.org/2000/svg"><rect x=")"))
      << svg.substr(0, 160);
  EXPECT_TRUE(svg.ends_with("/></svg>"));

  std::regex rect(R"re(<rect x="(\d+)" y="(\d+)" width="10" height="10" class="g-([a-z])"/>)re");
  std::size_t count = 0;
  std::set<std::string> classes;
  // A cell drawn twice raises count but not the size of this set, so comparing the two finds
  // duplicates.
  std::set<std::pair<int, int>> cells;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect); it != std::sregex_iterator(); ++it) {
    ++count;
    int x = std::stoi((*it)[1]);
    int y = std::stoi((*it)[2]);
    // Cells are 10 units wide and lie on a grid of 36 columns by 14 rows, so the largest valid
    // corner is 350,130.
    EXPECT_TRUE(x % 10 == 0 && x < 360 && y % 10 == 0 && y < 140) << x << "," << y;
    cells.insert({x, y});
    classes.insert((*it)[3]);
  }
  EXPECT_EQ(count, 195u);          // the filled cells of the sprite
  EXPECT_EQ(cells.size(), count);  // no cell drawn twice
  EXPECT_EQ(classes, (std::set<std::string>{"b", "d", "k", "m", "t", "y", "z"}));
  // Nothing between the rectangles but the rectangles.
  EXPECT_EQ(std::regex_replace(svg, rect, ""),
            R"(<svg width="92" height="35.8" viewBox="0 0 360 140" shape-rendering="crispEdges" )"
            R"(xmlns="http://www.w3.org/2000/svg"></svg>)");
}

TEST(AuthCallback, PageCarriesTheGooseAndIsBuiltOnce) {
  const std::string& page = success_page();
  // Equal addresses show that both calls return the same stored string and not a rebuilt copy.
  EXPECT_EQ(&page, &success_page());
  EXPECT_EQ(page.find("__GOOSE__"), std::string::npos);
  EXPECT_NE(page.find(goose_svg()), std::string::npos);
  EXPECT_NE(page.find("<title>Quorvane</title>"), std::string::npos);
  EXPECT_NE(page.find("color-scheme: light dark"), std::string::npos);
}

// The page as a real browser renders it, script included; none when no browser is installed.
std::optional<std::string> rendered_dom(const std::string& query, RecordingApp& app) {
  if (::access("/usr/bin/chromium", X_OK) != 0) return std::nullopt;
  // The deleter does nothing because the caller owns the app, often on its stack; the app must
  // outlive the serving. The limit of 20 s leaves the browser time to start.
  auto port = listen(free_ports(3), std::shared_ptr<platform::AppHandle>(&app, [](auto*) {}), 20s);
  if (!port) return std::nullopt;
  std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/auth/callback" + (query.empty() ? "" : "?" + query);
  // The single quotes keep the shell from acting on an ampersand in the query, so a query passed
  // in must not contain a single quote itself. The new temporary directory gives each run an empty
  // browser profile.
  std::string command = "/usr/bin/chromium --headless --no-sandbox --disable-gpu --no-first-run "
                        "--user-data-dir=$(mktemp -d) --dump-dom '" + url + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string dom;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) dom.append(buffer, got);
  ::pclose(pipe);
  return dom;
}

// In the third case the description replaces the error code in the message. Its %3Cb%3E is decoded
// to a tag but appears as &lt;b&gt; in the dumped DOM, which shows that the page inserted it as
// text and not as markup.
TEST(AuthCallback, BrowserShowsSuccessOrTheErrorAsPlainText) {
  struct Case {
    std::string query;
    std::string heading;
    std::string paragraph;
    bool error_class;
  };
  const Case cases[] = {
      {"code=abc&state=xyz", "You're in", "Quorvane has the controls. You can close this tab.", false},
      {"error=access_denied", "Sign-in didn't complete", "Head back to Quorvane and try again. (access_denied)", true},
      {"error=server_error&error_description=%3Cb%3Eno%3C%2Fb%3E%20way", "Sign-in didn't complete",
       "Head back to Quorvane and try again. (&lt;b&gt;no&lt;/b&gt; way)", true},
  };
  for (const auto& c : cases) {
    RecordingApp app;
    auto dom = rendered_dom(c.query, app);
    if (!dom) GTEST_SKIP() << "no chromium installed";
    EXPECT_NE(dom->find("<h1 id=\"title\">" + c.heading + "<span class=\"caret\">_</span></h1>"), std::string::npos)
        << *dom;
    EXPECT_NE(dom->find("<p id=\"sub\">" + c.paragraph + "</p>"), std::string::npos) << c.query;
    EXPECT_EQ(dom->find("class=\"is-error\"") != std::string::npos, c.error_class) << c.query;
    auto event = app.first_event();
    ASSERT_TRUE(event);
    // The page shows the query decoded, while the event must still carry it exactly as it was in
    // the URL.
    EXPECT_EQ(event->second["query"], c.query);
  }
}

}  // namespace
}  // namespace desktop::auth_callback
