/*
 * Sends GitHub API requests with a bearer token and looks after that token and the client's
 * settings. Reads go through with_fallback, which tries the cached token, then the token file and
 * the gh program, and caches whichever works; writes use the cached token alone. Both end in
 * exchange, which refuses to send while a rate limit is in force and records new limits. Settings
 * have their own mutex, while the cached token and the rate-limit time share another, and neither
 * is held during a request. Configure the hosts before the first request, as each one reads the
 * current settings.
 */
#include "desktop/github/github_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "core/atomic_file.h"
#include "core/child_process.h"
#include "core/http.h"
#include "core/log.h"
#include "core/posix.h"
#include "core/utf8_lossy.h"

namespace github {
namespace {

constexpr std::string_view kUserAgent = "quorvane-code/0.1";
constexpr std::string_view kJsonMedia = "application/vnd.github.v3+json";

std::mutex settings_lock;
Settings current;  // guarded by settings_lock

std::mutex token_lock;
// Filled only by with_fallback after a request succeeded, so a value here has worked at least
// once. Storing a token, disconnecting or an access failure during a read empties it.
std::optional<std::string> working_token;  // WORKING token: guarded by token_lock
// Nothing is sent before this moment once GitHub said the rate limit is used up; guarded by token_lock.
std::optional<std::chrono::system_clock::time_point> blocked_until;
// Goes up by one at each disconnect. A caller can compare two readings to learn whether a
// disconnect happened in between.
std::atomic<unsigned long> generation{0};

spdlog::logger& logger() { return core::log("quorvane_desktop_lib::github"); }

std::optional<std::string> cached_token() {
  std::lock_guard lock(token_lock);
  return working_token;
}
void set_cached(std::optional<std::string> token) {
  std::lock_guard lock(token_lock);
  working_token = std::move(token);
}

// Text made up of blanks alone gives an empty string, which valid_token later rejects as a token.
std::string trim(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  std::size_t start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return "";
  std::size_t end = text.find_last_not_of(blanks);
  return std::string(text.substr(start, end - start + 1));
}

std::string reason_phrase(long status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "<unknown status code>";
  }
}

// For example, 422 gives "GitHub API error 422 Unprocessable Entity", and a status that is not in
// the table ends in "<unknown status code>".
std::string status_error(long status) { return "GitHub API error " + std::to_string(status) + " " + reason_phrase(status); }

// The kind auth makes with_fallback go on to another token; other makes it stop. 404 belongs to
// auth because GitHub also answers it for a private repository that the token cannot see.
AttemptError::Kind kind_of(long status) {
  return status == 401 || status == 403 || status == 404 ? AttemptError::Kind::auth : AttemptError::Kind::other;
}

// Uses gmtime_r, which fills a local buffer, so concurrent callers do not share one. The text has
// the time of day only.
std::string clock_text(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%H:%M:%S UTC", &parts);
  return text;
}

std::optional<std::string> rate_limit_refusal() {
  std::lock_guard lock(token_lock);
  if (!blocked_until) return std::nullopt;
  // An expired block is removed here, by the first request that comes after it.
  if (std::chrono::system_clock::now() >= *blocked_until) {
    blocked_until.reset();
    return std::nullopt;
  }
  return "GitHub rate limit reached; try again after " + clock_text(*blocked_until);
}

// A 403 or 429 that says the rate limit is used up: remembers when it resets and answers the text.
std::optional<std::string> note_rate_limit(const core::http::Response& response) {
  if (response.status != 403 && response.status != 429) return std::nullopt;
  auto remaining = response.header("x-ratelimit-remaining");
  auto retry_after = response.header("retry-after");
  bool used_up = remaining && trim(*remaining) == "0";
  // A plain 403 without either sign is left to the caller, which treats it as an access failure.
  if (!used_up && !retry_after) return std::nullopt;
  auto now = std::chrono::system_clock::now();
  // This minute stands when no usable time is given: both headers are missing, or the number
  // cannot be parsed and stoll throws, as for a Retry-After written as a date.
  auto until = now + std::chrono::seconds(60);
  try {
    // Retry-After counts seconds from now and wins over x-ratelimit-reset, which is an absolute
    // Unix time. A value of 120 received at 12:00:00 blocks until 12:02:00, whatever the other
    // header says.
    if (retry_after) {
      until = now + std::chrono::seconds(std::stoll(*retry_after));
    } else if (auto reset = response.header("x-ratelimit-reset")) {
      until = std::chrono::system_clock::time_point(std::chrono::seconds(std::stoll(*reset)));
    }
  } catch (const std::exception&) {
  }
  // A time that is not in the future, such as from Retry-After 0, would block nothing, so it
  // becomes one second from now.
  if (until <= now) until = now + std::chrono::seconds(1);
  std::lock_guard lock(token_lock);
  blocked_until = until;
  return "GitHub rate limit reached; try again after " + clock_text(until);
}

// The configured base ends in a slash, so leading slashes are dropped from the path: "/user" and
// "user" give the same address.
std::string address(const std::string& path) {
  std::size_t skip = path.find_first_not_of('/');
  return settings().api_base + (skip == std::string::npos ? "" : path.substr(skip));
}

using Attempt = std::expected<core::http::Response, AttemptError>;

// Sends one request with one token; answers the response whatever its status, or a transport failure.
Attempt exchange(const std::string& token, const std::string& method, const std::string& path, const std::string& accept,
                 const std::optional<std::string>& body) {
  // The block applies to whichever token is passed, and storing another token does not lift it.
  // Its kind is other, so with_fallback stops instead of trying the remaining candidates.
  if (auto refusal = rate_limit_refusal()) return std::unexpected(AttemptError{AttemptError::Kind::other, *refusal});
  Settings config = settings();
  core::http::Request request;
  request.url = address(path);
  request.method = method;
  request.headers = {{"Authorization", "Bearer " + token}, {"Accept", accept}};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *body;
  }
  request.redirects = core::http::Redirects::follow;
  request.connect_timeout = config.connect_timeout;
  request.deadline = config.request_timeout;
  // Responses are limited to 64 MiB.
  request.max_body_bytes = 64u << 20;
  request.server_name = "GitHub";
  request.user_agent = std::string(kUserAgent);
  auto response = core::http::send(request);
  if (!response) {
    logger().debug("{} {} failed to send", method, path);
    return std::unexpected(AttemptError{AttemptError::Kind::other, "HTTP request failed: " + response.error().message});
  }
  logger().debug("{} {} -> {}", method, path, response->status);
  // Must come before the status reaches the callers: a rate-limited 403 would otherwise count as
  // an access failure and make with_fallback drop a working token.
  if (auto limited = note_rate_limit(*response)) return std::unexpected(AttemptError{AttemptError::Kind::other, *limited});
  return std::move(*response);
}

bool success(long status) { return status >= 200 && status <= 299; }

std::expected<Json, AttemptError> get_with(const std::string& token, const std::string& path) {
  auto response = exchange(token, "GET", path, std::string(kJsonMedia), std::nullopt);
  if (!response) return std::unexpected(response.error());
  if (!success(response->status)) {
    return std::unexpected(AttemptError{kind_of(response->status), status_error(response->status), response->status});
  }
  // A successful status with a body that is not JSON, an empty one included, is an error here, and
  // one that no other token is tried for.
  try {
    return Json::parse(response->body);
  } catch (const std::exception& error) {
    return std::unexpected(AttemptError{AttemptError::Kind::other, error.what()});
  }
}

std::expected<Json, AttemptError> send_with(const std::string& token, const std::string& method, const std::string& path,
                                            const Json& body) {
  auto response = exchange(token, method, path, std::string(kJsonMedia), body.dump());
  if (!response) return std::unexpected(response.error());
  // Parsing without exceptions gives a discarded value for an empty or malformed body. After a
  // success, such as a 204, that becomes null; after a failure the status text is used.
  Json answer = Json::parse(response->body, nullptr, false);
  if (success(response->status)) return answer.is_discarded() ? Json(nullptr) : answer;
  std::string text = status_error(response->status);
  if (answer.is_object() && answer.contains("message") && answer["message"].is_string() &&
      !answer["message"].get<std::string>().empty()) {
    // GitHub's own message replaces the general text: a 422 with the message "Validation Failed"
    // is reported in just those words.
    text = answer["message"].get<std::string>();
  }
  return std::unexpected(AttemptError{kind_of(response->status), text, response->status});
}

std::expected<std::string, AttemptError> get_text_with(const std::string& token, const std::string& path,
                                                       const std::string& accept) {
  auto response = exchange(token, "GET", path, accept, std::nullopt);
  if (!response) return std::unexpected(response.error());
  // GitHub answers 406 when a diff is over its size limit. Another token would not help, so the
  // kind is other.
  if (response->status == 406) return std::unexpected(AttemptError{AttemptError::Kind::other, "diff is too large to load here"});
  if (!success(response->status)) {
    return std::unexpected(AttemptError{kind_of(response->status), status_error(response->status), response->status});
  }
  // A diff can hold bytes in any encoding, so the text is converted rather than refused.
  return core::utf8_lossy(response->body);
}

// 404 and 409 keep their meaning whichever path led here; the fallback covers the rest.
core::ErrorKind error_kind(const AttemptError& error, core::ErrorKind fallback) {
  if (error.status == 404) return core::ErrorKind::not_found;
  if (error.status == 409) return core::ErrorKind::conflict;
  return fallback;
}

// The cached token, then the candidates, until one succeeds or fails for a reason other than access.
template <class Value>
core::Result<Value> with_fallback(const std::function<std::expected<Value, AttemptError>(const std::string&)>& attempt) {
  std::optional<std::string> cached = cached_token();
  std::optional<AttemptError> remembered;
  if (cached) {
    auto result = attempt(*cached);
    if (result) return std::move(*result);
    // A network failure, a rate limit or a server error says nothing against the token, so it
    // stays cached.
    if (result.error().kind == AttemptError::Kind::other) {
      return core::fail(result.error().text, error_kind(result.error(), core::ErrorKind::other));
    }
    {
      std::lock_guard lock(token_lock);
      // Another thread may have cached a different token while this request was under way, so only
      // the token that was refused is cleared. 401, 403 and 404 all lead here.
      if (working_token == cached) working_token.reset();
    }
    remembered = result.error();
  }
  // Collecting the candidates reads a file and may start gh, so it is put off until the cached
  // token is absent or refused. That token is skipped in the loop, having just been tried.
  for (const std::string& candidate : candidate_tokens()) {
    if (cached && candidate == *cached) continue;
    auto result = attempt(candidate);
    if (result) {
      set_cached(candidate);
      return std::move(*result);
    }
    if (result.error().kind == AttemptError::Kind::other) {
      return core::fail(result.error().text, error_kind(result.error(), core::ErrorKind::other));
    }
    remembered = result.error();
  }
  // Nothing remembered means there was no token to try at all. Otherwise the last refusal is
  // reported: a 401 from the first token and a 404 from the second end as not_found.
  if (!remembered) return core::fail("Not connected to GitHub", core::ErrorKind::unauthorized);
  return core::fail(remembered->text, error_kind(*remembered, core::ErrorKind::unauthorized));
}

std::optional<std::string> read_token_file() {
  auto file = token_file();
  if (!file) return std::nullopt;
  // O_NOFOLLOW makes the open fail if the file itself is a symbolic link, and O_NONBLOCK keeps it
  // from hanging on a FIFO that has no writer.
  int fd = ::open(file->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  core::Fd owned(fd);
  struct stat info {};
  // Checked on the open descriptor and not on the path, so the file examined is the one that is
  // read. It must be a regular file owned by the effective user.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  // Reading ends at the first chunk that brings the total to 64 KiB or more; a longer file is cut
  // there, not refused. An interrupted read is repeated, and another read error ends the loop with
  // what has arrived.
  while (text.size() < (64u << 10)) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (!core::is_utf8(text)) return std::nullopt;
  return text;
}

// The first `gh` that starts decides, whatever its outcome.
std::optional<std::string> gh_token() {
  Settings config = settings();
  std::vector<std::string> programs{"gh"};
  for (const std::string& folder : config.gh_folders) programs.push_back(folder + "/gh");
  for (const std::string& program : programs) {
    core::ChildOptions options;
    options.deadline = config.gh_timeout;
    options.output_cap = 64u << 10;
    auto outcome = core::run_child({program, "auth", "token"}, options);
    // Only a program that could not be run leads on to the next folder. One that ran and failed,
    // perhaps because nobody is logged in, ends the search without a token.
    if (!outcome) continue;
    if (!outcome->succeeded() || outcome->out_truncated || !core::is_utf8(outcome->out)) return std::nullopt;
    // gh prints a newline after the token. The result may be empty, so callers still have to check
    // it.
    return trim(outcome->out);
  }
  return std::nullopt;
}

}  // namespace

// Hands out a copy, so a request keeps the values it read even if configure runs meanwhile.
Settings settings() {
  std::lock_guard lock(settings_lock);
  return current;
}

void configure(Settings settings) {
  // Other code relies on these two forms: address appends a path straight to api_base, which must
  // end in a slash, while web_base must have none at its end.
  if (!settings.api_base.ends_with('/')) settings.api_base += '/';
  while (settings.web_base.ends_with('/')) settings.web_base.pop_back();
  std::lock_guard lock(settings_lock);
  current = std::move(settings);
}

Settings settings_from_build(const std::string& api_host, const std::string& web_host, bool allow_loopback) {
  Settings result;
  result.api_base = "https://" + api_host + "/";
  result.web_base = "https://" + web_host;
  if (allow_loopback) {
    auto loopback = [](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      if (value == nullptr) return std::nullopt;
      std::string text = value;
      if (!text.starts_with("http://127.0.0.1:") && !text.starts_with("https://127.0.0.1:")) return std::nullopt;
      return text;
    };
    if (auto api = loopback("QUORVANE_GITHUB_API_BASE")) result.api_base = *api;
    if (auto web = loopback("QUORVANE_GITHUB_WEB_BASE")) result.web_base = *web;
  }
  if (!result.api_base.ends_with('/')) result.api_base += '/';
  while (result.web_base.ends_with('/')) result.web_base.pop_back();
  return result;
}

std::string web_host() {
  std::string base = settings().web_base;
  std::size_t start = base.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::size_t end = base.find_first_of("/:", start);
  return base.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

core::Result<Json> api_get(const std::string& path) {
  return with_fallback<Json>([&](const std::string& token) { return get_with(token, path); });
}

core::Result<std::string> api_get_text(const std::string& path, const std::string& accept) {
  return with_fallback<std::string>([&](const std::string& token) { return get_text_with(token, path, accept); });
}

// Unlike the reads, this makes a single attempt with one token: trying others could carry out a
// write under a different account. A refusal leaves the cached token in place.
core::Result<Json> api_send(const std::string& method, const std::string& path, const Json& body) {
  // The account the user sees is the one whose token last worked; find it first when none has yet.
  std::optional<std::string> token = cached_token();
  if (!token) {
    // Run for its side effect: a successful read leaves the token that worked in the cache.
    QV_TRY_VOID(api_get("user"));
    token = cached_token();
    // Another thread can empty the cache between the read and this second look.
    if (!token) return core::fail("Not connected to GitHub", core::ErrorKind::unauthorized);
  }
  auto result = send_with(*token, method, path, body);
  if (!result) return core::fail(result.error().text, error_kind(result.error(), core::ErrorKind::other));
  return std::move(*result);
}

std::optional<std::filesystem::path> token_file() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || !core::is_utf8(home)) return std::nullopt;
  return std::filesystem::path(home) / ".quorvane" / "github_token";
}

// Accepts 0x21 to 0x7e, which leaves out space, control characters and DEL. A line break inside a
// token would otherwise end the Authorization header early.
bool valid_token(std::string_view token) {
  if (token.empty()) return false;
  for (unsigned char c : token) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

// The token file comes first and so is preferred. gh is asked even when the file has a token, and
// its answer is dropped if it is the same one.
std::vector<std::string> candidate_tokens() {
  std::vector<std::string> tokens;
  if (auto text = read_token_file()) {
    std::string token = trim(*text);
    if (valid_token(token)) tokens.push_back(token);
  }
  if (auto token = gh_token(); token && valid_token(*token)) {
    if (tokens.empty() || tokens.front() != *token) tokens.push_back(*token);
  }
  return tokens;
}

core::Result<void> write_token(const std::string& token) {
  auto file = token_file();
  if (!file) return core::fail("no home folder to keep the GitHub token in");
  std::error_code error;
  std::filesystem::create_directories(file->parent_path(), error);
  if (error) return core::fail(error.message());
  // A new file at mode 0600 renamed over the old one: a link there is replaced, never followed.
  return core::write_file_atomically(*file, token, 0600);
}

core::Result<void> store_pat(const std::string& token) {
  // Emptied even if the new token is then rejected, so the next read starts from the stored
  // candidates again.
  set_cached(std::nullopt);
  std::string trimmed = trim(token);
  if (!trimmed.empty() && !valid_token(trimmed)) {
    return core::fail("the token holds a character that is not visible ASCII", core::ErrorKind::invalid);
  }
  // An empty token is allowed and leaves an empty file, which candidate_tokens passes over. The
  // token is not tried against GitHub here.
  return write_token(trimmed);
}

core::Result<void> disconnect() {
  set_cached(std::nullopt);
  // Counted before the file is touched, so the number rises even when the removal fails.
  generation.fetch_add(1);
  auto file = token_file();
  if (!file) return {};
  // A file that is already gone counts as removed, so disconnecting twice succeeds.
  if (::unlink(file->c_str()) != 0 && errno != ENOENT) return core::fail(core::os_error("could not remove the GitHub token"));
  return {};
}

unsigned long disconnect_generation() { return generation.load(); }

// Reports failures as a state, not an error: a lost network or a rate limit gives connected false
// with null user and avatar_url, just as a missing token does. A success also leaves the working
// token cached.
Json check_status() {
  Json status = Json::object();
  auto user = api_get("user");
  bool ok = user.has_value() && user->is_object();
  status["connected"] = ok;
  status["user"] = ok && user->contains("login") && (*user)["login"].is_string() ? (*user)["login"] : Json(nullptr);
  status["avatar_url"] =
      ok && user->contains("avatar_url") && (*user)["avatar_url"].is_string() ? (*user)["avatar_url"] : Json(nullptr);
  return status;
}

// Tells whether a well-formed token can be found, not whether GitHub accepts it. It may start gh,
// so it can take as long as gh_timeout allows.
bool has_token() { return !candidate_tokens().empty(); }

// The settings and the disconnect count keep their values, so tests should compare counts, not
// expect zero.
void reset_state_for_tests() {
  std::lock_guard lock(token_lock);
  working_token.reset();
  blocked_until.reset();
}

}  // namespace github
