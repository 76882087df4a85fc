/*
 * Exercises the HTTP client against real servers on the loopback interface, so requests cross a
 * socket and not a mock. A test starts a server, adds its handlers, builds a request with a short
 * helper and compares the answer or the exact error text. The handlers act as probes: they echo
 * what reached them, delay, redirect or count. Proxy variables and the temporary folder belong to
 * the whole machine or process, so the tests that use them restore the old values or work in a
 * folder of their own.
 */
#include "core/http.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <gtest/gtest.h>

namespace core::http {
namespace {

using namespace std::chrono_literals;

// A loopback server on a free port, stopped and joined when the test ends.
class LocalServer {
 public:
  // Binding comes before the thread starts, so port_ is known when a test builds its first URL.
  // listen_after_bind blocks until the server is stopped, hence the thread; the wait keeps a
  // request or a stop from coming before the server runs.
  LocalServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stopping makes listen_after_bind return, so the join can finish. Without the join, destroying
  // the joinable thread would call std::terminate.
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& routes() { return server_; }
  // The path brings its own leading slash, since nothing is put between port and path. An empty
  // path gives the bare origin used for the proxy variables.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  // Bounds a test whose server stays silent; a test about timing sets its own value.
  request.deadline = 5s;
  return request;
}

TEST(Http, SendsMethodHeadersAndBodyAndReturnsTheAnswer) {
  LocalServer server;
  server.routes().Post("/echo", [](const httplib::Request& in, httplib::Response& out) {
    out.status = 201;
    // Echoing the token under another name proves both that the request header arrived and that
    // answer headers come back.
    out.set_header("X-Seen", in.get_header_value("X-Token"));
    out.set_content("got " + in.body, "text/plain");
  });
  Request request = get(server.url("/echo"));
  request.method = "POST";
  request.headers = {{"X-Token", "abc"}, {"Content-Type", "application/json"}};
  request.body = R"({"a":1})";
  auto answer = send(request);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, R"(got {"a":1})");
  // HTTP header names ignore case, so both spellings must find the same value.
  EXPECT_EQ(answer->header("x-seen"), "abc");
  EXPECT_EQ(answer->header("X-Seen"), "abc");
}

TEST(Http, EnforcesTheSizeLimitAndTheDeadline) {
  LocalServer server;
  server.routes().Get("/big", [](const httplib::Request&, httplib::Response& out) {
    out.set_content(std::string(100'000, 'x'), "text/plain");
  });
  server.routes().Get("/big-unsized", [](const httplib::Request&, httplib::Response& out) {
    // No length is announced here. Ten pieces of 10,000 bytes make the same 100,000 as /big, but
    // the client can notice the excess only by counting what arrives.
    out.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
      std::string piece(10'000, 'y');
      for (int i = 0; i < 10; ++i) sink.write(piece.data(), piece.size());
      sink.done();
      return true;
    });
  });
  server.routes().Get("/slow", [](const httplib::Request&, httplib::Response& out) {
    std::this_thread::sleep_for(2s);
    out.set_content("late", "text/plain");
  });

  for (const char* path : {"/big", "/big-unsized"}) {
    Request request = get(server.url(path));
    request.max_body_bytes = 50'000;
    request.server_name = "the test server";
    auto answer = send(request);
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error().message, "the test server sent more than 50000 bytes") << path;
    // The limit is inclusive: a body of 100,000 bytes passes a limit of 100,000.
    request.max_body_bytes = 100'000;
    EXPECT_TRUE(send(request)) << path << ": exactly the limit is allowed";
  }

  Request slow = get(server.url("/slow"));
  slow.deadline = 200ms;
  const auto started = std::chrono::steady_clock::now();
  auto late = send(slow);
  ASSERT_FALSE(late);
  // The bound lies between the 200 ms deadline and the 2 s handler. A client that waited for the
  // answer would fail here, while a slow machine still has 1.3 s to spare.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_TRUE(late.error().message.starts_with("the server at 127.0.0.1 request failed: ")) << late.error().message;
}

TEST(Http, FollowsRedirectsOnlyWhenAskedAndNeverCarriesCredentialsToAnotherHost) {
  LocalServer server;
  server.routes().Get("/moved", [&](const httplib::Request&, httplib::Response& out) { out.set_redirect("/target"); });
  // The same server under another loopback name: another host as far as credentials go.
  server.routes().Get("/elsewhere", [&](const httplib::Request&, httplib::Response& out) {
    out.set_redirect("http://localhost:" + std::to_string(server.port()) + "/target");
  });
  server.routes().Get("/target", [](const httplib::Request& in, httplib::Response& out) {
    // Reports the credential that reached this handler; a missing header reads as empty text and
    // gives "auth=".
    out.set_content("auth=" + in.get_header_value("Authorization"), "text/plain");
  });
  server.routes().Get("/loop", [](const httplib::Request&, httplib::Response& out) { out.set_redirect("/loop"); });
  server.routes().Get("/off-loopback", [](const httplib::Request&, httplib::Response& out) {
    out.set_redirect("http://192.0.2.1/target");
  });

  Request request = get(server.url("/moved"));
  request.headers = {{"Authorization", "Bearer secret"}};
  auto refused = send(request);
  ASSERT_FALSE(refused);
  // The handler sent the relative location /target, and the error shows it resolved against the
  // request's URL. This is the outcome when redirects is left at its default.
  EXPECT_EQ(refused.error().message, "the server at 127.0.0.1 redirected to " + server.url("/target") +
                                         ", which this request does not follow");

  // The same request object is changed from here on, so the Authorization header stays set in the
  // remaining cases.
  request.redirects = Redirects::answer;
  auto answered = send(request);
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(answered->status, 302);
  // In this mode the redirect itself is the answer: the location stays as the server sent it and
  // url is still the address asked for.
  EXPECT_EQ(answered->header("location"), "/target");
  EXPECT_EQ(answered->url, server.url("/moved"));

  request.redirects = Redirects::follow;
  auto followed = send(request);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->body, "auth=Bearer secret");  // same host: kept
  EXPECT_EQ(followed->url, server.url("/target"));

  request.url = server.url("/elsewhere");
  auto moved_host = send(request);
  ASSERT_TRUE(moved_host) << moved_host.error().message;
  EXPECT_EQ(moved_host->body, "auth=");

  request.url = server.url("/loop");
  auto looping = send(request);
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().message, "the server at 127.0.0.1 redirected more than 5 times");

  request.url = server.url("/off-loopback");
  auto off = send(request);
  ASSERT_FALSE(off);
  // The loopback rule also holds for the target of a redirect, not just for the first URL.
  EXPECT_EQ(off.error().message, "refusing plain http to 192.0.2.1: only loopback addresses are reached without https");
}

// Sets one environment variable for the scope of a test.
class ScopedVariable {
 public:
  // The old value is copied before setenv runs, because that call may invalidate the text getenv
  // points to. The name is kept as a bare pointer, so it has to outlive this object, as a string
  // literal does.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // No saved value means the variable did not exist, so it is removed. One that existed with an
  // empty value gets that empty value back.
  ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Http, PlainHttpOffTheLoopbackIsRefusedBeforeAnythingConnects) {
  // Any request that did go out would reach this server through the proxy variables.
  LocalServer proxy;
  // Atomic because the handler runs on the server's threads while the test thread reads the count.
  std::atomic<int> reached{0};
  proxy.routes().set_pre_routing_handler([&](const httplib::Request&, httplib::Response&) {
    ++reached;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  ScopedVariable http_proxy("http_proxy", proxy.url(""));
  ScopedVariable all_proxy("ALL_PROXY", proxy.url(""));

  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"http://example.com/", "refusing plain http to example.com: only loopback addresses are reached without https"},
      {"http://10.0.0.1:8080/x", "refusing plain http to 10.0.0.1: only loopback addresses are reached without https"},
      // A name that a resolver might point at the loopback is still a name: refused.
      {"http://127.0.0.1.nip.io/", "refusing plain http to 127.0.0.1.nip.io: only loopback addresses are reached without https"},
      {"ftp://127.0.0.1/file", "refusing ftp://127.0.0.1/file: only http and https URLs are fetched"},
      {"not a url", "not a valid URL: not a url"},
  };
  for (const auto& c : cases) {
    auto answer = send(get(c.url));
    ASSERT_FALSE(answer) << c.url;
    EXPECT_EQ(answer.error().message, c.error) << c.url;
  }
  // Zero shows that the errors came from the URL check and not from a failed connection or a
  // proxy's reply.
  EXPECT_EQ(reached.load(), 0);
  // These go through the check alone, so nothing has to listen there.
  for (const char* allowed : {"http://127.0.0.1/", "http://127.8.9.10/", "http://[::1]/", "http://localhost/",
                              "https://example.com/"}) {
    EXPECT_TRUE(check_url_allowed(allowed)) << allowed;
  }
}

TEST(Http, DownloadsStreamWithProgressAndReplaceTheFileOnlyWhenWhole) {
  LocalServer server;
  const std::string model(300'000, 'm');
  server.routes().Get("/model", [&](const httplib::Request&, httplib::Response& out) {
    out.set_content(model, "application/octet-stream");
  });
  server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& out) {
    out.status = 404;
    out.set_content("no such model", "text/plain");
  });
  const auto folder = std::filesystem::temp_directory_path() / ("http-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "model.bin";
  // The unnamed stream closes at the end of the statement, so the old text is on disk before the
  // download begins.
  std::ofstream(file) << "old";
  auto read = [&] {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };

  std::uint64_t last_received = 0;
  std::optional<std::uint64_t> total;
  auto done = download_to_file(get(server.url("/model")), file, [&](const Progress& progress) {
    // The count is cumulative and must grow with each report; starting from 0 also rules out an
    // empty first one.
    EXPECT_GT(progress.received, last_received);
    last_received = progress.received;
    total = progress.total;
  });
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(read(), model);
  EXPECT_EQ(last_received, model.size());
  EXPECT_EQ(total, model.size());

  // A range comes back as a 206 with the length of the rest.
  Request rest = get(server.url("/model"));
  rest.headers = {{"Range", "bytes=1000-"}};
  std::string tail;
  auto ranged = download(rest, [&](std::span<const std::uint8_t> piece, const Progress& progress) -> Result<void> {
    EXPECT_EQ(progress.status, 206);
    // 300,000 bytes less the skipped 1,000 leave 299,000: total describes this transfer, not the
    // whole resource.
    EXPECT_EQ(progress.total, model.size() - 1000);
    tail.append(piece.begin(), piece.end());
    return {};
  });
  ASSERT_TRUE(ranged) << ranged.error().message;
  EXPECT_EQ(ranged->status, 206);
  EXPECT_EQ(tail, model.substr(1000));

  // The first download replaced the text, so it is put back to let the next checks see whether the
  // file was left alone.
  std::ofstream(file) << "old";
  auto missing = download_to_file(get(server.url("/missing")), file);
  // An error status still counts as an answer: the call succeeds and the server's text lands in
  // body, not in the file.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "no such model");
  EXPECT_EQ(read(), "old");

  Request limited = get(server.url("/model"));
  limited.max_body_bytes = 1000;
  EXPECT_FALSE(download_to_file(limited, file));
  EXPECT_EQ(read(), "old");

  // A sink's error ends the transfer with that error.
  auto stopped = download(get(server.url("/model")), [](std::span<const std::uint8_t>, const Progress&) -> Result<void> {
    return fail("disk full");
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "disk full");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "a temporary file was left";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace core::http
