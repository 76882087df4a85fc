// The Codex account's rate-limit windows, read from the Codex usage endpoint with the sign-in Codex
// stored in ~/.codex/auth.json, answered as the same reading the Claude meters draw (without spend).
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "desktop/usage/usage_records.h"

namespace desktop::usage::codex_usage {

inline constexpr const char* kUserAgent = "codex_cli_rs/0.144.1 (Quorvane Code)";
inline constexpr const char* kDefaultBase = "https://chatgpt.com";
inline constexpr const char* kPath = "/backend-api/wham/usage";
inline constexpr std::int64_t kFreshSeconds = 179;

inline constexpr const char* kNotSignedIn = "Not signed in to Codex. Run `codex` and sign in, then reopen this.";
inline constexpr const char* kExpired = "Codex session expired. Run `codex` to sign in again.";
inline constexpr const char* kBlocked = "Codex usage is temporarily unavailable (blocked upstream).";
inline constexpr const char* kRateLimited = "Codex usage is rate-limited right now. Try again in a few minutes.";

struct Auth {
  std::string access_token;
  std::string account_id;  // empty when the file has none
};

namespace cache {
extern ReadingCache<ClaudeUsage> CACHE;
}

core::Result<Auth> parse_auth(const std::string& text);
core::Result<Auth> read_auth(const ReaderEnv& env);

// Unix seconds as "2025-01-01T00:00:00+00:00"; none outside years 0 to 9999.
std::optional<std::string> rfc3339_utc(std::int64_t seconds);

core::Result<ClaudeUsage> decode_and_shape(const std::string& body, std::int64_t fetched_at_ms);

core::Result<ClaudeUsage> read_usage(const ReaderEnv& env, bool force, ReadingCache<ClaudeUsage>& cache);

}  // namespace desktop::usage::codex_usage
