// The one HTTP client: every request this program sends (updates, GitHub, usage endpoints, model
// downloads, the hosted services) goes through it, so each gets the same rules:
//   - https to any host; plain http only to a loopback address (127.0.0.0/8, ::1, "localhost"), refused
//     before anything connects, for every hop of a redirect too;
//   - redirects are followed only when the request asks, at most `max_redirects` of them, and
//     credentials (Authorization, Cookie) are never carried to another host; a request may instead take
//     the redirect's own answer, unfollowed;
//   - a header with an empty value is sent with an empty value;
//   - a time limit on connecting, on the whole exchange, and optionally on a pause between bytes;
//   - a limit on the size of the body kept or streamed.
// Thread-safety: every call is independent and may run on any thread; each blocks until done.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace core::http {

// refuse: a redirect fails the request; follow: up to `max_redirects` hops; answer: the redirect's own
// response comes back as the final one, not followed.
enum class Redirects { refuse, follow, answer };

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string url;
  std::string method = "GET";
  Headers headers{};
  std::optional<std::string> body{};
  Redirects redirects = Redirects::refuse;
  int max_redirects = 5;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
  // The whole exchange, redirects included; none: no limit (a download then relies on `stall_timeout`).
  std::optional<std::chrono::milliseconds> deadline = std::chrono::seconds(30);
  // Fails when no byte arrives for this long; none: no limit.
  std::optional<std::chrono::milliseconds> stall_timeout{};
  // Bytes of body kept (or streamed); a longer answer fails.
  std::uint64_t max_body_bytes = 8 << 20;
  // How messages name the server ("the update server"); empty: "the server at <host>".
  std::string server_name{};
  std::string user_agent = "quorvane-desktop";
};

struct Response {
  long status = 0;
  Headers headers;   // of the final answer, names in lower case, in the order received
  std::string body;  // for `download`: the body of an answer that is not 2xx only
  std::string url;   // the final URL, after redirects

  // The first value of a header, by its lower-case name.
  std::optional<std::string> header(std::string_view name) const;
};

// Sends the request and answers the final response, whatever its status. Fails, with a message naming
// the server, on a URL it may not reach (not http or https; plain http off the loopback), a transport
// error or a time limit ("<server> request failed: ..."), a stall ("<server> stopped sending data"), a
// body over the limit, or a redirect the request does not follow.
Result<Response> send(const Request& request);

struct Progress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;  // when the server sent a length
  long status = 0;                     // of the answer streamed: 206 tells a range from the whole body
};
// Takes the next piece of a 2xx body; an error ends the transfer with that error.
using BodySink = std::function<Result<void>(std::span<const std::uint8_t> piece, const Progress& progress)>;

// As `send`, but the body of a 2xx answer goes to `sink` piece by piece as it arrives instead of into
// the response; the body of any other answer is kept in the response as `send` keeps it.
Result<Response> download(const Request& request, const BodySink& sink);

// `download` into a file, replaced in one step only once the whole body has arrived with a 2xx status
// (see core/atomic_file.h); `on_progress` sees every piece. Any other status, or any failure, leaves the
// file as it was.
Result<Response> download_to_file(const Request& request, const std::filesystem::path& file,
                                  const std::function<void(const Progress&)>& on_progress = {});

// Whether `url` may be fetched under the rules above: an error says why not.
Result<void> check_url_allowed(const std::string& url);

}  // namespace core::http
