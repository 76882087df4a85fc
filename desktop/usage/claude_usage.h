// The Claude account's plan limits and paid-credit spend, read from the account usage endpoint with the
// sign-in Claude Code stored in ~/.claude/.credentials.json. The last good reading is kept for 180 s
// and answered again when the endpoint fails for a passing reason.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "desktop/usage/usage_records.h"

namespace desktop::usage::claude_usage {

inline constexpr const char* kUserAgent = "claude-code/0.7.11";
inline constexpr const char* kDefaultBase = "https://api.anthropic.com";
inline constexpr const char* kPath = "/api/oauth/usage";
inline constexpr std::int64_t kFreshSeconds = 179;

inline constexpr const char* kNotSignedIn = "Not signed in to Claude Code. Run `claude` and sign in, then reopen this.";
inline constexpr const char* kExpired = "Claude Code session expired. Run `claude` to sign in again.";
inline constexpr const char* kRateLimited = "Claude usage is rate-limited right now. Try again in a few minutes.";

// The borrowed sign-in, kept only for one request.
struct Creds {
  std::string access_token;
  std::optional<std::string> plan;
};

namespace cache {
extern ReadingCache<ClaudeUsage> CACHE;
}

// None when the text is not JSON, or the access token is missing, not text, empty, or holds a control
// character (it could not travel in a header).
std::optional<Creds> parse_creds(const std::string& text);
core::Result<Creds> read_creds(const ReaderEnv& env);

// Decodes the endpoint's body; the message names the member of the wrong type.
core::Result<ClaudeUsage> decode_and_shape(const std::string& body, const std::optional<std::string>& plan,
                                           std::int64_t fetched_at_ms);

// The reading for the meters; `cache` is the process's cache outside tests.
core::Result<ClaudeUsage> read_usage(const ReaderEnv& env, bool force, ReadingCache<ClaudeUsage>& cache);

}  // namespace desktop::usage::claude_usage
