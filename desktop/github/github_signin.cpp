#include "desktop/github/github_signin.h"

#include <algorithm>
#include <thread>

#include "core/http.h"
#include "desktop/github/github_text.h"

namespace github {
namespace {

constexpr std::string_view kScope = "read:user,user:follow,repo";
constexpr std::string_view kGrantType = "urn:ietf:params:oauth:grant-type:device_code";
constexpr std::uint64_t kPollLimitSeconds = 900;
constexpr std::uint64_t kSlowDownSeconds = 5;

std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += percent_encode(name) + "=" + percent_encode(value);
  }
  return body;
}

core::Result<Json> post_form(const std::string& url, const std::string& body) {
  Settings config = settings();
  core::http::Request request;
  request.url = url;
  request.method = "POST";
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = body;
  request.connect_timeout = config.connect_timeout;
  request.deadline = config.request_timeout;
  request.server_name = "GitHub";
  request.user_agent = "quorvane-code/0.1";
  QV_TRY(auto response, core::http::send(request));
  try {
    return Json::parse(response.body);
  } catch (const std::exception& error) {
    return core::fail(error.what());
  }
}

std::optional<std::string> text_member(const Json& object, const char* name) {
  if (!object.is_object() || !object.contains(name) || !object[name].is_string()) return std::nullopt;
  return object[name].get<std::string>();
}

std::optional<std::uint64_t> count_member(const Json& object, const char* name) {
  if (!object.is_object() || !object.contains(name)) return std::nullopt;
  const Json& value = object[name];
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::string oauth_error(const Json& answer) {
  return *text_member(answer, "error") + ": " + text_member(answer, "error_description").value_or("");
}

// The verification page only on GitHub's own web host (same scheme and host), else the default page.
std::string safe_verification_uri(const std::optional<std::string>& given) {
  std::string base = settings().web_base;
  std::string fallback = base + "/activate";
  if (!given) return fallback;
  if (*given == base || given->starts_with(base + "/") || given->starts_with(base + "?")) return *given;
  return fallback;
}

core::Result<void> check_client_id(const std::string& client_id) {
  if (client_id.empty()) return core::fail("GitHub sign-in is not set up in this build (no OAuth client id)", core::ErrorKind::invalid);
  return {};
}

}  // namespace

Json to_json(const DeviceFlowStart& start) {
  Json answer = Json::object();
  answer["user_code"] = start.user_code;
  answer["verification_uri"] = start.verification_uri;
  answer["device_code"] = start.device_code;
  answer["interval"] = start.interval;
  answer["expires_in"] = start.expires_in;
  return answer;
}

core::Result<DeviceFlowStart> oauth_device_start(const std::string& client_id) {
  QV_TRY_VOID(check_client_id(client_id));
  QV_TRY(Json answer, post_form(settings().web_base + "/login/device/code",
                                form({{"client_id", client_id}, {"scope", std::string(kScope)}})));
  if (text_member(answer, "error")) return core::fail(oauth_error(answer));
  DeviceFlowStart start;
  start.user_code = text_member(answer, "user_code").value_or("");
  start.verification_uri = safe_verification_uri(text_member(answer, "verification_uri"));
  start.device_code = text_member(answer, "device_code").value_or("");
  start.interval = count_member(answer, "interval").value_or(5);
  start.expires_in = count_member(answer, "expires_in").value_or(900);
  return start;
}

core::Result<void> oauth_device_poll(const std::string& client_id, const std::string& device_code, std::uint64_t interval) {
  QV_TRY_VOID(check_client_id(client_id));
  const unsigned long started_generation = disconnect_generation();
  const auto second = settings().poll_second;
  const auto deadline = std::chrono::steady_clock::now() + second * kPollLimitSeconds;
  // An interval of 0 would make a hot loop: at least one second between requests.
  std::uint64_t wait_seconds = std::max<std::uint64_t>(std::min<std::uint64_t>(interval, kPollLimitSeconds), 1);
  const std::string body = form({{"client_id", client_id}, {"device_code", device_code}, {"grant_type", std::string(kGrantType)}});
  const std::string url = settings().web_base + "/login/oauth/access_token";
  auto cancelled = [&] { return disconnect_generation() != started_generation; };
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) return core::fail("authorization timed out", core::ErrorKind::timeout);
    // Sleep in short slices so that a disconnect ends the poll at once.
    const auto wake = std::chrono::steady_clock::now() + second * wait_seconds;
    while (std::chrono::steady_clock::now() < wake) {
      if (cancelled()) return core::fail("sign-in cancelled by disconnect");
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(wake - std::chrono::steady_clock::now(),
                                                                               std::chrono::milliseconds(50)));
    }
    if (cancelled()) return core::fail("sign-in cancelled by disconnect");
    QV_TRY(Json answer, post_form(url, body));
    if (auto code = text_member(answer, "error")) {
      if (*code == "authorization_pending") continue;
      if (*code == "slow_down") {
        // Honour the interval the answer names when it is longer; else the standard's five more seconds.
        std::uint64_t longer = wait_seconds + kSlowDownSeconds;
        if (auto named = count_member(answer, "interval"); named && *named > longer) longer = std::min(*named, kPollLimitSeconds);
        wait_seconds = longer;
        continue;
      }
      return core::fail(oauth_error(answer));
    }
    if (auto token = text_member(answer, "access_token")) {
      std::string trimmed = trim_blank(*token);
      if (!valid_token(trimmed)) return core::fail("GitHub sent an access token this program cannot use");
      if (cancelled()) return core::fail("sign-in cancelled by disconnect");
      return write_token(trimmed);
    }
    return core::fail("no access_token in response");
  }
}

}  // namespace github
