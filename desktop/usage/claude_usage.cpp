/*
 * Fetches the Claude plan's limits and spend over HTTP with the sign-in Claude Code stored, and
 * shapes the JSON reply into bars and a spend record. A read goes from the cache to the address,
 * the credentials, the request and the decoder, and only a fully decoded reply is stored. Once a
 * request has been sent, most failures fall back to the last cached reading; a rejected sign-in
 * does not. Decoding is strict, so one malformed field fails the whole reply.
 */
#include "desktop/usage/claude_usage.h"

#include <fstream>
#include <iterator>

#include "desktop/usage/strict_json.h"
#include "desktop/usage/usage_http.h"
#include "desktop/usage/usage_text.h"

namespace desktop::usage::claude_usage {

namespace cache {
ReadingCache<ClaudeUsage> CACHE;
}

namespace {

// "max" + a tier ending in "_20x" gives "Max (20x)".
std::optional<std::string> plan_label(const Json& oauth) {
  // Without a non-empty subscription there is no label at all, even if a tier is present.
  auto subscription = oauth.find("subscriptionType");
  if (subscription == oauth.end() || !subscription->is_string() || subscription->get<std::string>().empty()) {
    return std::nullopt;
  }
  std::string plan = upper_first(subscription->get<std::string>());
  auto tier = oauth.find("rateLimitTier");
  if (tier != oauth.end() && tier->is_string()) {
    std::string text = tier->get<std::string>();
    auto cut = text.rfind('_');
    std::string last = cut == std::string::npos ? text : text.substr(cut + 1);
    // Only digits followed by a final x count as a multiplier; any other ending leaves the plan
    // name alone.
    bool multiplier = !last.empty() && last.back() == 'x';
    for (std::size_t i = 0; multiplier && i + 1 < last.size(); ++i) {
      multiplier = last[i] >= '0' && last[i] <= '9';
    }
    if (multiplier) plan += " (" + last + ")";
  }
  return plan;
}

// The order decides: the two fixed kinds win over a model name, and a model name wins over the
// generic wording. An unknown kind falls through to its group.
std::string bar_label(const std::string& kind, const std::string& group, const std::optional<std::string>& model) {
  if (kind == "session") return "Current session";
  if (kind == "weekly_all") return "All models";
  if (model) return *model;
  if (kind == "weekly_scoped") return "Model limit";
  return group == "weekly" ? "Weekly" : "Usage";
}

core::Result<UsageBar> shape_limit(const Json& raw) {
  if (!raw.is_object()) return core::fail(std::string("invalid type: ") + raw.type_name() + " in `limits`");
  UsageBar bar;
  QV_TRY(auto kind, strict::text(raw, "kind", false));
  QV_TRY(auto group, strict::text(raw, "group", false));
  QV_TRY(bar.percent, strict::number(raw, "percent"));
  QV_TRY(auto severity, strict::text(raw, "severity", false));
  QV_TRY(bar.resets_at, strict::text(raw, "resets_at", true));
  QV_TRY(bar.is_active, strict::boolean(raw, "is_active"));
  QV_TRY(const Json* scope, strict::object(raw, "scope"));
  std::optional<std::string> model_name;
  // Scope and model may each be absent, in which case the label falls back to kind and group.
  if (scope) {
    QV_TRY(const Json* model, strict::object(*scope, "model"));
    if (model) {
      QV_TRY(model_name, strict::text(*model, "display_name", true));
    }
  }
  bar.kind = kind.value_or("");
  bar.group = group.value_or("");
  // The dereference is reached only when the text is present and not empty; both other cases
  // become "normal".
  bar.severity = severity.value_or("").empty() ? "normal" : *severity;
  bar.label = bar_label(bar.kind, bar.group, model_name);
  return bar;
}

struct Money {
  std::int64_t amount_minor = 0;
  std::string currency;
  std::int32_t exponent = 0;
};

// Separates three outcomes: an error for a malformed value, an empty optional when the key has no
// object, and otherwise an amount whose missing fields default to zero or empty text.
core::Result<std::optional<Money>> money(const Json& spend, const char* key) {
  QV_TRY(const Json* raw, strict::object(spend, key));
  if (!raw) return std::optional<Money>();
  Money out;
  QV_TRY(auto amount, strict::integer(*raw, "amount_minor", false));
  QV_TRY(auto currency, strict::text(*raw, "currency", false));
  // The range is enforced here, so the narrowing cast below cannot change the value.
  QV_TRY(auto exponent, strict::integer(*raw, "exponent", false, INT32_MIN, INT32_MAX));
  out.amount_minor = amount.value_or(0);
  out.currency = currency.value_or("");
  out.exponent = static_cast<std::int32_t>(exponent.value_or(0));
  return std::optional<Money>(out);
}

core::Result<UsageSpend> shape_spend(const Json& raw) {
  UsageSpend spend;
  QV_TRY(spend.enabled, strict::boolean(raw, "enabled"));
  QV_TRY(spend.percent, strict::number(raw, "percent"));
  QV_TRY(auto used, money(raw, "used"));
  QV_TRY(auto limit, money(raw, "limit"));
  QV_TRY(spend.disclaimer, strict::text(raw, "disclaimer", true));
  // Dollars with two decimals are assumed only when the used amount is absent. If it is present
  // without a currency, the currency stays empty.
  if (used) {
    spend.used_minor = used->amount_minor;
    spend.currency = used->currency;
    spend.exponent = used->exponent;
  } else {
    spend.currency = "USD";
    spend.exponent = 2;
  }
  spend.limit_minor = limit ? limit->amount_minor : 0;
  return spend;
}

// Age does not matter here: any earlier reading is returned as a success, with its original fetch
// time, and the error text is dropped.
core::Result<ClaudeUsage> stale_or(ReadingCache<ClaudeUsage>& cache, std::string error) {
  if (auto cached = cache.any()) return *cached;
  return core::fail(std::move(error));
}

}  // namespace

std::optional<Creds> parse_creds(const std::string& text) {
  // Parsing runs with exceptions off, so bad text yields a discarded value to test instead of a
  // throw.
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto oauth = parsed.find("claudeAiOauth");
  if (oauth == parsed.end() || !oauth->is_object()) return std::nullopt;
  auto token = oauth->find("accessToken");
  if (token == oauth->end() || !token->is_string()) return std::nullopt;
  std::string access = token->get<std::string>();
  // The token is placed in a request header, so one that does not pass the header check is treated
  // as no sign-in.
  if (access.empty() || !header_safe(access)) return std::nullopt;
  return Creds{std::move(access), plan_label(*oauth)};
}

// No home, no file and unusable content all end in the same not-signed-in error. The file is read
// on each call, so a new sign-in is picked up without a restart.
core::Result<Creds> read_creds(const ReaderEnv& env) {
  // Claude Code keeps its sign-in in this file on Linux; there is no keychain to ask after it.
  if (env.home) {
    std::ifstream in(*env.home + "/.claude/.credentials.json", std::ios::binary);
    if (in) {
      std::string text{std::istreambuf_iterator<char>(in), {}};
      if (auto creds = parse_creds(text)) return *creds;
    }
  }
  return core::fail(kNotSignedIn);
}

core::Result<ClaudeUsage> decode_and_shape(const std::string& body, const std::optional<std::string>& plan,
                                           std::int64_t fetched_at_ms) {
  QV_TRY(Json raw, strict::parse_object(body));
  ClaudeUsage usage;
  // A missing list gives no bars, but one bad entry fails the reply, so a caller does not see a
  // partial set.
  QV_TRY(const Json* limits, strict::member(raw, "limits", Json::value_t::array, false));
  if (limits) {
    for (const auto& limit : *limits) {
      QV_TRY(UsageBar bar, shape_limit(limit));
      usage.bars.push_back(std::move(bar));
    }
  }
  QV_TRY(const Json* spend, strict::object(raw, "spend"));
  if (spend) {
    QV_TRY(UsageSpend shaped, shape_spend(*spend));
    usage.spend = std::move(shaped);
  }
  usage.plan = plan;
  usage.fetched_at_ms = fetched_at_ms;
  return usage;
}

core::Result<ClaudeUsage> read_usage(const ReaderEnv& env, bool force, ReadingCache<ClaudeUsage>& cache) {
  // Forcing skips only this freshness check; a forced read that fails can still be answered from
  // the cache below.
  if (!force) {
    if (auto fresh = cache.fresh(env.steady_now(), kFreshSeconds)) return *fresh;
  }
  // The address is checked before the sign-in is read: a token never meets a plain-http base.
  QV_TRY(std::string url, endpoint_url(env.base_url, kPath));
  QV_TRY(Creds creds, read_creds(env));

  UsageRequest request{url, kUserAgent,
                       {{"Authorization", "Bearer " + creds.access_token},
                        {"anthropic-beta", "oauth-2025-04-20"},
                        {"anthropic-version", "2023-06-01"}}};
  request.total_timeout = env.timeout;
  auto response = usage_get(request);
  if (!response) return stale_or(cache, "usage request failed: " + response.error().message);
  long status = response->status;
  // A rejected sign-in is reported even when a cached reading exists, so the user learns that it
  // has expired.
  if (status == 401 || status == 403) return core::fail(kExpired);
  if (status == 429) return stale_or(cache, kRateLimited);
  if (status < 200 || status > 299) return stale_or(cache, "usage endpoint returned " + status_text(status));
  if (!response->body_ok) return stale_or(cache, "bad usage payload: " + response->body_error);

  auto usage = decode_and_shape(response->body, creds.plan, epoch_ms(env.wall_now()));
  if (!usage) return stale_or(cache, "bad usage payload: " + usage.error().message);
  // Storing comes after decoding, so a bad reply cannot replace a good reading. The steady clock
  // dates the cache entry, while the wall clock supplies the time shown in the result.
  cache.store(env.steady_now(), *usage);
  // Runs only for a newly fetched reading with spend enabled and above zero; cached and stale
  // answers return earlier and do not trigger it again.
  if (env.on_fresh_spend && usage->spend && usage->spend->enabled && usage->spend->used_minor > 0)
    env.on_fresh_spend(*usage->spend);
  return usage;
}

}  // namespace desktop::usage::claude_usage
