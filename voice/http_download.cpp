/*
 * Performs one GET with libcurl and hands the body to the caller piece by piece. http_download
 * makes a fresh request for each hop and checks a redirect's target itself before going on. During
 * a transfer curl calls on_body, which announces the response through on_start once and then
 * passes the bytes to on_piece. The Transfer object carries the state between the two sides, above
 * all whether the caller asked to stop, since curl reports that as an error too.
 */
#include "voice/http_download.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace voice {
namespace {

struct Transfer {
  const ResponseStart* on_start;
  const BodyPiece* on_piece;
  DownloadResponse response;
  bool started = false;
  bool stopped_by_caller = false;
  CURL* curl = nullptr;
};

// Returning fewer bytes than were given makes curl end the transfer with CURLE_WRITE_ERROR.
// stopped_by_caller is what tells this apart from a real failure.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!transfer->started) {
    transfer->started = true;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &transfer->response.status);
    // curl reports -1 when the length is not known; content_length then stays empty, which differs
    // from a length of 0.
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) transfer->response.content_length = static_cast<std::uint64_t>(length);
    transfer->response.resumed = transfer->response.status == 206;
    if (!(*transfer->on_start)(transfer->response)) {
      transfer->stopped_by_caller = true;
      return 0;
    }
  }
  if (!(*transfer->on_piece)(std::span<const char>(data, bytes))) {
    transfer->stopped_by_caller = true;
    return 0;
  }
  return bytes;
}

// Scheme and host of an absolute URL, lower-cased by curl's parser.
bool url_parts(const std::string& url, std::string& scheme, std::string& host) {
  CURLU* parsed = curl_url();
  bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* part = nullptr;
  if (ok && curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    // curl allocates the part, so it is copied and then released with curl_free.
    scheme = part;
    curl_free(part);
  } else {
    ok = false;
  }
  if (ok && curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    curl_free(part);
  } else {
    ok = false;
  }
  curl_url_cleanup(parsed);
  return ok;
}

bool redirect_allowed(const std::string& origin, const std::string& target) {
  std::string scheme, host, origin_scheme, origin_host;
  if (!url_parts(target, scheme, host) || !url_parts(origin, origin_scheme, origin_host)) return false;
  if (scheme == "https") return true;
  bool loopback_origin = origin_host == "127.0.0.1" || origin_host == "localhost";
  return scheme == "http" && loopback_origin && host == origin_host;
}

void init_curl_once() {
  // Global setup has to come before the first handle and must not run on two threads at once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

core::Result<DownloadResponse> http_download(const std::string& url, std::uint64_t resume_from,
                                             const DownloadLimits& limits, const ResponseStart& on_start,
                                             const BodyPiece& on_piece) {
  init_curl_once();
  std::string current = url;
  // The bound is inclusive: with max_redirects at 10, up to 11 requests are made. Handle and
  // Transfer are new for each, so no state carries over from a redirect.
  for (int hop = 0; hop <= limits.max_redirects; ++hop) {
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return core::fail("failed to start an HTTP request");
    Transfer transfer{&on_start, &on_piece, {}, false, false, curl.get()};
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, current.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // The loop follows redirects itself; curl doing it would bypass redirect_allowed.
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.slow_bytes_per_sec));
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
    // Keeps curl from using signals for timeouts, which does not go with a process of several
    // threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Quorvane");
    // Larger pieces than curl's 16 KiB default: a few hundred megabytes in fewer writes.
    curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
    if (resume_from > 0) curl_easy_setopt(curl.get(), CURLOPT_RESUME_FROM_LARGE, curl_off_t(resume_from));

    CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // Stopping was the caller's choice, so it gets the response and not an error.
    if (code == CURLE_WRITE_ERROR && transfer.stopped_by_caller) return transfer.response;
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);
      if (location == nullptr) return core::fail("model download failed: a redirect without a location");
      // The string belongs to the curl handle, which is cleaned up at the end of this pass, so it
      // is copied first.
      std::string target = location;
      if (!redirect_allowed(current, target)) {
        return core::fail("model download failed: refusing to follow a redirect to " + target +
                          " (only https is allowed)");
      }
      current = target;
      continue;
    }
    // A 416 or another answer without a body never reaches the body callback.
    if (code == CURLE_OK && !transfer.started) {
      transfer.response.status = status;
      transfer.response.resumed = false;
      if (!on_start(transfer.response)) return transfer.response;
    }
    if (code != CURLE_OK) {
      if (code == CURLE_HTTP_RETURNED_ERROR || (status >= 400 && !transfer.started)) {
        transfer.response.status = status;
        return transfer.response;
      }
      std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
      if (code == CURLE_OPERATION_TIMEDOUT) {
        detail = "the server stayed too slow for " + std::to_string(limits.stall.count()) + " s (" + detail + ")";
      }
      return core::fail("model download failed: " + detail);
    }
    transfer.response.status = status;
    return transfer.response;
  }
  return core::fail("model download failed: too many redirects");
}

}  // namespace voice
