/*
 * Runs HTTP requests through libcurl, one easy handle per hop, and walks redirects itself so that
 * each hop is checked before it connects. `send` and `download` both enter `exchange`, which
 * loops: check the URL, work out the time left, `perform` one hop, then return its answer or
 * rewrite the hop for the next URL. During a hop the curl callbacks share one `Exchange` on the
 * stack of `perform`; they fill in the response and note why they stopped a transfer.
 * `download_to_file` goes the same way with a staged file behind the sink.
 */
#include "core/http.h"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "core/atomic_file.h"

namespace core::http {
namespace {

using Clock = std::chrono::steady_clock;
using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The once flag makes threads that arrive together wait until the first has finished the global
// setup.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The lambda takes an unsigned char because `std::tolower` is undefined for negative values, which
// a plain char above 127 can be.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct UrlParts {
  std::string scheme;
  std::string host;  // lower case, without the brackets of an IPv6 address
};

// With flags 0 curl's parser wants an explicit scheme, so "example.com/x" fails here instead of
// being guessed as http.
Result<UrlParts> parse_url(const std::string& url) {
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return fail("not a valid URL: " + url);
  }
  char* scheme = nullptr;
  char* host = nullptr;
  UrlParts parts;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) parts.scheme = lower(scheme);
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) parts.host = lower(host);
  // Both strings are curl's allocations. They start as null, which `curl_free` accepts, so a part
  // that could not be read needs no special case.
  curl_free(scheme);
  curl_free(host);
  // "[::1]" becomes "::1", the form `inet_pton` accepts in `is_loopback`.
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  if (parts.host.empty()) return fail("not a valid URL: " + url);
  return parts;
}

// Literal loopback addresses and the name curl itself answers with one, never a name a resolver decides.
bool is_loopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string server_of(const Request& request, const std::string& host) {
  return request.server_name.empty() ? "the server at " + host : request.server_name;
}

// Request headers keep the spelling the caller gave them, so the name is lowered first: "Cookie"
// and "cookie" both match.
bool is_credential(const std::string& name) {
  std::string key = lower(name);
  return key == "authorization" || key == "cookie" || key == "proxy-authorization";
}

// One exchange with one URL; redirects are the caller's.
struct Exchange {
  const Request* request = nullptr;
  const BodySink* sink = nullptr;  // none: the body is kept
  CURL* curl = nullptr;
  Response response;
  std::uint64_t received = 0;
  // Starts when the exchange is built, so connecting and waiting for the first byte count towards
  // the stall limit too.
  Clock::time_point last_byte = Clock::now();
  curl_off_t last_total = 0;
  // The callbacks set these before they abort, because curl's own code afterwards says only that a
  // callback ended the transfer.
  bool stalled = false;
  bool too_large = false;
  std::optional<Error> sink_error;
};

// curl passes one header line at a time, without a terminating null. Returning anything but the
// full size aborts the transfer, so lines that are skipped report their whole length as well.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  // Every answer (an interim 100 too) starts with its status line: only the last one's headers count.
  if (line.starts_with("HTTP/")) {
    exchange.response.headers.clear();
    return line.size();
  }
  auto colon = line.find(':');
  // The blank line that ends the headers has no colon and leaves here.
  if (colon == std::string_view::npos) return line.size();
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  exchange.response.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  exchange.received += length;
  // Checked before the piece is stored or handed on, so nothing past the limit reaches the body or
  // the sink; a body of exactly the limit passes. An answer that announces no length can only be
  // caught here.
  if (exchange.received > exchange.request->max_body_bytes) {
    exchange.too_large = true;
    return 0;  // ends the transfer
  }
  long status = 0;
  curl_easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &status);
  // Asked of curl because `response.status` is filled in only after the transfer. Error pages and
  // redirect bodies stay out of the sink this way.
  if (exchange.sink == nullptr || status < 200 || status > 299) {
    exchange.response.body.append(data, length);
    return length;
  }
  Progress progress{exchange.received, std::nullopt, status};
  // curl reports -1 when the server gave no length, and `total` then stays empty.
  curl_off_t content_length = -1;
  if (curl_easy_getinfo(exchange.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length) == CURLE_OK &&
      content_length >= 0) {
    progress.total = static_cast<std::uint64_t>(content_length);
  }
  auto taken = (*exchange.sink)({reinterpret_cast<const std::uint8_t*>(data), length}, progress);
  if (!taken) {
    exchange.sink_error = std::move(taken).error();
    return 0;
  }
  return length;
}

// curl calls this regularly even while nothing arrives, which is what lets a silent server be
// noticed. With a limit of 10 s and the last new byte at 3 s, the first call after 13 s returns 1
// and ends the transfer. Only downloaded bytes reset the clock, not uploaded ones.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
  auto& exchange = *static_cast<Exchange*>(user);
  auto now = Clock::now();
  if (downloaded != exchange.last_total) {
    exchange.last_total = downloaded;
    exchange.last_byte = now;
    return 0;
  }
  if (exchange.request->stall_timeout && now - exchange.last_byte > *exchange.request->stall_timeout) {
    exchange.stalled = true;
    return 1;
  }
  return 0;
}

// The parts of a request that a redirect may change, copied so that the caller's `Request` stays
// untouched.
struct Hop {
  std::string url;
  std::string method;
  std::optional<std::string> body;
  Headers headers;
};

// Performs one hop; answers the response and, for a redirect, where it points.
Result<std::pair<Response, std::string>> perform(const Request& request, const Hop& hop, const BodySink* sink,
                                                 std::optional<std::chrono::milliseconds> time_left,
                                                 const UrlParts& parts) {
  CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
  const std::string server = server_of(request, parts.host);
  if (!curl) return fail(server + " request failed: the HTTP client could not start");
  Exchange exchange;
  exchange.request = &request;
  exchange.sink = sink;
  exchange.curl = curl.get();
  char error_text[CURL_ERROR_SIZE] = {};

  HeaderList headers(nullptr, &curl_slist_free_all);
  for (const auto& [name, value] : hop.headers) {
    // "Name;" is libcurl's form for a header sent empty: "Name:" alone would drop the header.
    curl_slist* longer = curl_slist_append(headers.get(), (value.empty() ? name + ";" : name + ": " + value).c_str());
    // On failure the old list is still intact and owned by `headers`, so returning frees it.
    if (longer == nullptr) return fail(server + " request failed: out of memory");
    // Appending to a non-empty list returns the same head. Without the release, `reset` would free
    // the very list it is taking over.
    headers.release();
    headers.reset(longer);
  }

  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked here before it connects
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);        // time limits without signals: we run on worker threads
  // A proxy would carry plain http off this machine after all.
  if (parts.scheme == "http") curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  if (hop.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    // Tells curl to expect no body; a HEAD answer may announce a length that never follows.
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  if (hop.body) {
    // curl keeps this pointer without copying, so `hop.body` must stay alive and unchanged until
    // the transfer ends. The explicit size lets the body hold zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, hop.body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
  }
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  // curl reads 0 as no limit, so the value is kept at 1 ms or more.
  if (time_left) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(time_left->count())));
  // Turns away an answer whose announced length is already too big; `on_body` counts the rest.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);

  CURLcode code = curl_easy_perform(handle);
  // The callbacks' own reasons come before `code`, which would hide them behind a general write or
  // abort error.
  if (exchange.sink_error) return std::unexpected(std::move(*exchange.sink_error));
  if (exchange.stalled) return fail(server + " stopped sending data");
  if (exchange.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return fail(server + " sent more than " + std::to_string(request.max_body_bytes) + " bytes");
  }
  if (code != CURLE_OK) {
    std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return fail(server + " request failed: " + reason);
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &exchange.response.status);
  exchange.response.url = hop.url;
  std::string location;
  char* redirect = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr) location = redirect;
  return std::pair(std::move(exchange.response), std::move(location));
}

// Other 3xx answers, such as 304, are returned to the caller as final.
bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

Result<Response> exchange(const Request& request, const BodySink* sink) {
  init_curl_once();
  const auto started = Clock::now();
  Hop hop{request.url, request.method, request.body, request.headers};
  for (int redirects = 0;; ++redirects) {
    QV_TRY_VOID(check_url_allowed(hop.url));
    QV_TRY(UrlParts parts, parse_url(hop.url));
    std::optional<std::chrono::milliseconds> time_left;
    if (request.deadline) {
      // Measured from one start for all hops: with a 30 s deadline and 12 s spent on the first
      // hop, the second gets 18 s.
      time_left = *request.deadline - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      if (time_left->count() <= 0) return fail(server_of(request, parts.host) + " request failed: the time limit passed");
    }
    QV_TRY(auto answer, perform(request, hop, sink, time_left, parts));
    auto& [response, location] = answer;
    if (!is_redirect(response.status) || location.empty() || request.redirects == Redirects::answer) {
      // `response` names a part of `answer`, so without the explicit move it would be copied.
      return std::move(response);
    }
    if (request.redirects == Redirects::refuse) {
      return fail(server_of(request, parts.host) + " redirected to " + location + ", which this request does not follow");
    }
    // With a maximum of 5, redirects 0 to 4 are followed and a sixth redirect answer fails.
    if (redirects >= request.max_redirects) {
      return fail(server_of(request, parts.host) + " redirected more than " + std::to_string(request.max_redirects) + " times");
    }
    // 303, and 301/302 after anything but GET or HEAD, turn into a GET without a body, as browsers do.
    if (response.status == 303 || ((response.status == 301 || response.status == 302) && hop.method != "GET" && hop.method != "HEAD")) {
      // A HEAD stays a HEAD after 303. 307 and 308 don't come here and repeat the method and body.
      hop.method = hop.method == "HEAD" ? "HEAD" : "GET";
      hop.body.reset();
    }
    auto next = parse_url(location);
    if (next && (next->host != parts.host || next->scheme != parts.scheme)) {
      // Erased from the hop itself, so a later redirect back to the first host does not bring them
      // back. A location that does not parse is skipped here and fails in `check_url_allowed` on
      // the next round.
      std::erase_if(hop.headers, [](const auto& header) { return is_credential(header.first); });
    }
    hop.url = location;
  }
}

}  // namespace

// Stored names were lowered by `on_header`, so lowering `name` makes the lookup ignore case.
std::optional<std::string> Response::header(std::string_view name) const {
  const std::string key = lower(name);
  for (const auto& [header, value] : headers) {
    if (header == key) return value;
  }
  return std::nullopt;
}

Result<void> check_url_allowed(const std::string& url) {
  QV_TRY(UrlParts parts, parse_url(url));
  if (parts.scheme == "https") return {};
  if (parts.scheme != "http") return fail("refusing " + url + ": only http and https URLs are fetched");
  if (!is_loopback(parts.host)) {
    return fail("refusing plain http to " + parts.host + ": only loopback addresses are reached without https");
  }
  return {};
}

Result<Response> send(const Request& request) { return exchange(request, nullptr); }

Result<Response> download(const Request& request, const BodySink& sink) { return exchange(request, &sink); }

Result<Response> download_to_file(const Request& request, const std::filesystem::path& file,
                                  const std::function<void(const Progress&)>& on_progress) {
  // Opened before the request, so when staging fails nothing is sent.
  QV_TRY(StagedFile staged, StagedFile::begin(file, 0644));
  auto write = [&](std::span<const std::uint8_t> piece, const Progress& progress) -> Result<void> {
    QV_TRY_VOID(staged.append(piece));
    if (on_progress) on_progress(progress);
    return {};
  };
  QV_TRY(Response response, download(request, write));
  // The sink saw none of this body, and returning here skips `replace_target`.
  if (response.status < 200 || response.status > 299) return response;
  // The order matters: a failure in `finish` returns before the target is replaced, and the folder
  // is synced only once the replacement is in it.
  QV_TRY_VOID(staged.finish());
  QV_TRY_VOID(staged.replace_target());
  QV_TRY_VOID(sync_folder(staged.target().parent_path()));
  return response;
}

}  // namespace core::http
