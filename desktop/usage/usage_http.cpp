#include "desktop/usage/usage_http.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace desktop::usage {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  std::size_t max_body = 0;
  UsageResponse response;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (transfer.response.body.size() + length > transfer.max_body) {
    transfer.too_large = true;
    return 0;  // ends the transfer
  }
  transfer.response.body.append(data, length);
  return length;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

bool loopback_host(const std::string& rest) {
  for (const char* host : {"127.0.0.1", "[::1]", "localhost"}) {
    std::string name(host);
    if (rest.compare(0, name.size(), name) != 0) continue;
    if (rest.size() == name.size() || rest[name.size()] == ':' || rest[name.size()] == '/') return true;
  }
  return false;
}

}  // namespace

bool header_safe(const std::string& value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

core::Result<std::string> endpoint_url(const std::string& base, const std::string& path) {
  std::string trimmed = base;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  bool https = trimmed.starts_with("https://") && trimmed.size() > 8;
  bool local_http = trimmed.starts_with("http://") && loopback_host(trimmed.substr(7));
  if ((!https && !local_http) || !header_safe(trimmed)) {
    return core::fail("usage endpoint must be https (plain http only to this machine): " + base);
  }
  return trimmed + path;
}

std::string status_text(long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"},
      {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {418, "I'm a teapot"}, {422, "Unprocessable Entity"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return std::to_string(status) + " " + reason;
  }
  return std::to_string(status) + " <unknown status code>";
}

core::Result<UsageResponse> usage_get(const UsageRequest& request) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return core::fail("the HTTP client could not start");
  CURL* handle = curl.get();

  Transfer transfer;
  transfer.curl = handle;
  transfer.max_body = request.max_body;
  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's form for a header sent with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers.list = curl_slist_append(headers.list, line.c_str());
  }
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(handle, CURLOPT_PROXY, "");  // a token never goes through a proxy from the environment
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);

  CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  if (code == CURLE_OK) return std::move(transfer.response);

  std::string message = transfer.too_large ? "the body is larger than " + std::to_string(request.max_body / 1024 / 1024) + " MiB"
                        : error_text[0] != '\0' ? std::string(error_text)
                                                : std::string(curl_easy_strerror(code));
  if (status == 0) return core::fail(message);
  transfer.response.body_ok = false;
  transfer.response.body_error = message;
  return std::move(transfer.response);
}

}  // namespace desktop::usage
