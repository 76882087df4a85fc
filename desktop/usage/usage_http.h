// The usage readers' requests through the program's one HTTP client (core/http.h): one GET with a total
// deadline, a cap on the body, and no redirect followed (a token never travels to another address).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace desktop::usage {

// 4 MiB: a usage answer is a few hundred bytes; anything near this is not one.
inline constexpr std::size_t kMaxUsageBody = 4 * 1024 * 1024;

struct UsageRequest {
  std::string url;
  std::string user_agent;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds total_timeout{15'000};
  std::size_t max_body = kMaxUsageBody;
};

struct UsageResponse {
  long status = 0;        // 0: no answer arrived
  std::string body;
  bool body_ok = true;    // false: the body could not be read whole (cut short, too large, deadline)
  std::string body_error;
};

// Fails (with the client's text) only when no status line arrived: connection, TLS, deadline.
core::Result<UsageResponse> usage_get(const UsageRequest& request);

// `base` + `path` when `base` is https, or plain http to 127.0.0.1, [::1] or localhost; otherwise the
// error "usage endpoint must be https: " + base.
core::Result<std::string> endpoint_url(const std::string& base, const std::string& path);

// The status as HTTP libraries print it: "503 Service Unavailable".
std::string status_text(long status);

// True when the text holds no control character (a header value that cannot split a request).
bool header_safe(const std::string& value);

}  // namespace desktop::usage
