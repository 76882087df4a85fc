// The GitHub REST client: every request to GitHub's API goes through `api_get`, `api_send` or
// `api_get_text`, which pick the token, send the request on core's HTTP client and turn every failure into
// one line of text. A token comes from the one that last worked (kept in memory only), the token file
// `.quorvane/github_token` in the home folder, and `gh auth token`, in that order.
//
// Tokens never reach a log, an error text or the page. The token file is opened without following links,
// kept at mode 0600 and read only when this user owns it; without a usable HOME no file is read or written.
// Thread-safe: requests may run at once on any thread; each blocks until done.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace github {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Where the client reaches GitHub and how long it waits; process-wide, set once at start (tests replace it).
struct Settings {
  std::string api_base = "https://api.github.com/";  // ends in "/"
  std::string web_base = "https://github.com";       // no trailing "/"
  // The folders searched for `gh` after the search path.
  std::vector<std::string> gh_folders{"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin"};
  std::chrono::milliseconds connect_timeout = 10s;
  std::chrono::milliseconds request_timeout = 60s;
  std::chrono::milliseconds gh_timeout = 5s;
  // The length of one "second" of the sign-in poll's waits and limit (tests shrink it).
  std::chrono::milliseconds poll_second = 1s;
};

Settings settings();
void configure(Settings settings);
// The build's hosts, or loopback addresses from QUORVANE_GITHUB_API_BASE / QUORVANE_GITHUB_WEB_BASE when
// `allow_loopback` and they name 127.0.0.1.
Settings settings_from_build(const std::string& api_host, const std::string& web_host, bool allow_loopback);

// The host of `web_base` ("github.com").
std::string web_host();

// One failed attempt with one token. Auth: another token may fare better (401, 403, 404).
struct AttemptError {
  enum class Kind { auth, other };
  Kind kind = Kind::other;
  std::string text;
  long status = 0;  // the HTTP status that answered, 0 when none did
};

// An HTTP 404 fails with ErrorKind::not_found and a 409 with ErrorKind::conflict, so callers can act on the
// status itself rather than on digits in a text.
core::Result<Json> api_get(const std::string& path);
// Null when a successful answer has no JSON body. Writes go out with the one token of the account the
// user sees and are never retried with another.
core::Result<Json> api_send(const std::string& method, const std::string& path, const Json& body);
core::Result<std::string> api_get_text(const std::string& path, const std::string& accept);

// The token file, none without a usable HOME.
std::optional<std::filesystem::path> token_file();
// The file's token, the `gh` token (each at most once), in that order; failures add nothing.
std::vector<std::string> candidate_tokens();
// Whether a token may go into a header: visible ASCII only, not empty.
bool valid_token(std::string_view token);
core::Result<void> write_token(const std::string& token);
core::Result<void> store_pat(const std::string& token);
core::Result<void> disconnect();
// Counts up at every disconnect; a sign-in started before one must not store its token.
unsigned long disconnect_generation();

// {connected, user, avatar_url}; never fails.
Json check_status();
bool has_token();

// Drops the cached token and any remembered rate limit (tests).
void reset_state_for_tests();

}  // namespace github
