#include "desktop/usage/usage_http.h"

#include <cstdint>
#include <span>

#include "core/http.h"

namespace desktop::usage {
namespace {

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
  core::http::Request out;
  out.url = request.url;
  out.headers = request.headers;
  out.user_agent = request.user_agent;
  out.server_name = "the usage endpoint";
  // A redirect ends as its own status: the token never travels on to the address it names.
  out.redirects = core::http::Redirects::answer;
  out.deadline = request.total_timeout;
  out.connect_timeout = request.total_timeout;
  // The size limit is kept here, on the body as it arrives, so a body that is too large is told from a
  // request that failed; the client's own limit only stands behind it.
  out.max_body_bytes = std::uint64_t{request.max_body} * 4;

  UsageResponse response;
  bool body_started = false;
  bool too_large = false;
  auto collect = [&](std::span<const std::uint8_t> piece, const core::http::Progress&) -> core::Result<void> {
    body_started = true;
    if (response.body.size() + piece.size() > request.max_body) {
      too_large = true;
      return core::fail("the body is larger than " + std::to_string(request.max_body / 1024 / 1024) + " MiB");
    }
    response.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  };
  auto answer = core::http::download(out, collect);
  if (!answer) {
    // No body byte arrived: the request itself failed (connection, TLS, deadline before the answer).
    if (!body_started && !too_large) return core::fail(answer.error().message);
    response.status = 200;
    response.body_ok = false;
    response.body_error = answer.error().message;
    return response;
  }
  response.status = answer->status;
  // Outside 2xx the client keeps the body itself.
  if (answer->status < 200 || answer->status > 299) response.body = std::move(answer->body);
  return response;
}

}  // namespace desktop::usage
