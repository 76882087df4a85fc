/*
 * Runs one HTTP GET through libcurl. http_get keeps a Transfer on its stack and registers it with
 * both callbacks, which libcurl runs inside curl_easy_perform: on_body routes each piece to the
 * sink or into the answer, and on_progress watches for a stall. An answer such as 404 or 500 is
 * still a success here, so the caller has to look at the status.
 */
#include "platform/updater/updater_http.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace platform::updater {
namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  HttpAnswer answer;
  std::optional<std::chrono::milliseconds> stall_timeout;
  // Starts with the transfer, so the wait for the first byte counts towards the stall limit too.
  Clock::time_point last_byte = Clock::now();
  curl_off_t last_total = 0;
  bool stalled = false;
};

// libcurl aborts the transfer when the return value differs from the bytes offered, so both paths
// return length.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  // Headers arrive before the body, so the status is known here. An error page goes into the
  // answer and never reaches the sink.
  if (status != 200) {
    transfer.answer.body.append(data, length);
    return length;
  }
  std::optional<std::uint64_t> total;
  curl_off_t content_length = -1;
  // libcurl reports -1 when the server sent no length; total then stays empty.
  if (curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length) == CURLE_OK &&
      content_length >= 0) {
    total = static_cast<std::uint64_t>(content_length);
  }
  if (*transfer.sink) (*transfer.sink)({reinterpret_cast<const std::uint8_t*>(data), length}, total);
  return length;
}

// Ends a transfer that has received nothing for longer than the stall limit.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  auto now = Clock::now();
  // The count is a running total: 0, 4096, 4096 restarts the clock at the second call and lets it
  // run on at the third.
  if (downloaded != transfer.last_total) {
    transfer.last_total = downloaded;
    transfer.last_byte = now;
    return 0;
  }
  if (transfer.stall_timeout && now - transfer.last_byte > *transfer.stall_timeout) {
    transfer.stalled = true;
    return 1;
  }
  return 0;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

core::Result<HttpAnswer> http_get(const std::string& url, const TransferLimits& limits, const BodySink& sink) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return core::fail("the HTTP client could not start");

  Transfer transfer;
  transfer.curl = curl.get();
  transfer.sink = &sink;
  transfer.stall_timeout = limits.stall_timeout;
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // time limits without signals: we run on worker threads
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "quorvane-desktop-updater");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  if (limits.total_timeout) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout->count()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  // libcurl calls the progress function only while this option is 0; without it no stall would be
  // noticed.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);

  CURLcode code = curl_easy_perform(handle);
  // Tested before the code, because a stall also ends as a libcurl error and would otherwise get
  // the general message below.
  if (transfer.stalled) return core::fail("the update server stopped sending data");
  if (code != CURLE_OK) {
    std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return core::fail("the update server request failed: " + reason);
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.answer.status);
  return std::move(transfer.answer);
}

}  // namespace platform::updater
