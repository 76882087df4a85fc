#include "desktop/usage/codex_usage.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "desktop/usage/strict_json.h"
#include "desktop/usage/usage_http.h"
#include "desktop/usage/usage_text.h"

namespace desktop::usage::codex_usage {

namespace cache {
ReadingCache<ClaudeUsage> CACHE;
}

namespace {

core::Result<UsageBar> window_bar(std::string kind, std::string group, std::string label, const Json& window) {
  UsageBar bar;
  bar.kind = std::move(kind);
  bar.group = std::move(group);
  bar.label = std::move(label);
  QV_TRY(bar.percent, strict::number(window, "used_percent"));
  QV_TRY(auto reset_at, strict::integer(window, "reset_at", true));
  bar.severity = bar.percent >= 95 ? "critical" : bar.percent >= 80 ? "warning" : "normal";
  if (reset_at) bar.resets_at = rfc3339_utc(*reset_at);
  bar.is_active = false;
  return bar;
}

std::string plan_of(std::string type) {
  for (auto& c : type) {
    if (c == '_') c = ' ';
  }
  return upper_first(type);
}

core::Result<ClaudeUsage> stale_or(ReadingCache<ClaudeUsage>& cache, std::string error) {
  if (auto cached = cache.any()) return *cached;
  return core::fail(std::move(error));
}

}  // namespace

std::optional<std::string> rfc3339_utc(std::int64_t seconds) {
  // Years 0 to 9999: the four digits RFC 3339 allows.
  constexpr std::int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
  if (seconds < kFirst || seconds > kLast) return std::nullopt;
  std::chrono::sys_seconds time{std::chrono::seconds(seconds)};
  auto day = std::chrono::floor<std::chrono::days>(time);
  std::chrono::year_month_day date{day};
  std::chrono::hh_mm_ss clock{time - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d+00:00", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return std::string(text);
}

core::Result<Auth> parse_auth(const std::string& text) {
  auto parsed = strict::parse_object(text);
  if (!parsed) return core::fail("bad codex auth.json: " + parsed.error().message);
  auto tokens = strict::object(*parsed, "tokens");
  if (!tokens) return core::fail("bad codex auth.json: " + tokens.error().message);
  if (!*tokens) return core::fail("codex auth.json has no tokens");
  auto access = strict::text(**tokens, "access_token", true);
  auto account = strict::text(**tokens, "account_id", true);
  if (!access) return core::fail("bad codex auth.json: " + access.error().message);
  if (!account) return core::fail("bad codex auth.json: " + account.error().message);
  if (!*access || (*access)->empty()) return core::fail("codex auth.json missing access_token");
  // A value with a control character could add lines to the request; it is never sent.
  if (!header_safe(**access) || !header_safe(account->value_or(""))) {
    return core::fail("bad codex auth.json: a token or account id holds a control character");
  }
  return Auth{**access, account->value_or("")};
}

core::Result<Auth> read_auth(const ReaderEnv& env) {
  if (!env.home) return core::fail("no HOME");
  std::ifstream in(*env.home + "/.codex/auth.json", std::ios::binary);
  if (!in) return core::fail(kNotSignedIn);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return core::fail(kNotSignedIn);
  return parse_auth(text);
}

core::Result<ClaudeUsage> decode_and_shape(const std::string& body, std::int64_t fetched_at_ms) {
  QV_TRY(Json raw, strict::parse_object(body));
  ClaudeUsage usage;
  QV_TRY(auto plan_type, strict::text(raw, "plan_type", true));
  if (plan_type) usage.plan = plan_of(*plan_type);
  QV_TRY(const Json* rate_limit, strict::object(raw, "rate_limit"));
  if (rate_limit) {
    QV_TRY(const Json* primary, strict::object(*rate_limit, "primary_window"));
    QV_TRY(const Json* secondary, strict::object(*rate_limit, "secondary_window"));
    if (primary) {
      QV_TRY(UsageBar bar, window_bar("session", "session", "Current session", *primary));
      usage.bars.push_back(std::move(bar));
    }
    if (secondary) {
      QV_TRY(UsageBar bar, window_bar("weekly_all", "weekly", "Weekly", *secondary));
      usage.bars.push_back(std::move(bar));
    }
  }
  usage.fetched_at_ms = fetched_at_ms;
  return usage;
}

core::Result<ClaudeUsage> read_usage(const ReaderEnv& env, bool force, ReadingCache<ClaudeUsage>& cache) {
  if (!force) {
    if (auto fresh = cache.fresh(env.steady_now(), kFreshSeconds)) return *fresh;
  }
  QV_TRY(std::string url, endpoint_url(env.base_url, kPath));
  QV_TRY(Auth auth, read_auth(env));

  UsageRequest request{url, kUserAgent,
                       {{"Authorization", "Bearer " + auth.access_token},
                        {"ChatGPT-Account-Id", auth.account_id},
                        {"originator", "codex_cli_rs"}}};
  request.total_timeout = env.timeout;
  auto response = usage_get(request);
  if (!response) return stale_or(cache, "codex usage request failed: " + response.error().message);
  long status = response->status;
  if (status == 401) return core::fail(kExpired);
  if (status == 403) return stale_or(cache, kBlocked);
  if (status == 429) return stale_or(cache, kRateLimited);
  if (status < 200 || status > 299) return stale_or(cache, "codex usage endpoint returned " + status_text(status));
  if (!response->body_ok) return stale_or(cache, "bad codex usage payload: " + response->body_error);

  auto usage = decode_and_shape(response->body, epoch_ms(env.wall_now()));
  if (!usage) return stale_or(cache, "bad codex usage payload: " + usage.error().message);
  cache.store(env.steady_now(), *usage);
  return usage;
}

}  // namespace desktop::usage::codex_usage
