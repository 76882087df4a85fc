#include "desktop/usage/claude_usage.h"

#include <gtest/gtest.h>

#include "desktop/usage/usage_test_support.h"

namespace desktop::usage::claude_usage {
namespace {

using testing::ReaderFixture;
using usage_fake::Answer;

constexpr const char* kToken = "sk-ant-oat-made-up-token-7f3a";

const char* kReading = R"({"limits":[
  {"kind":"session","group":"session","percent":42.5,"severity":"","resets_at":"2026-12-26T20:00:00Z","is_active":true},
  {"kind":"weekly_all","group":"weekly","percent":10,"severity":"warning","resets_at":null},
  {"kind":"weekly_scoped","group":"weekly","percent":3,"severity":"critical","scope":{"model":{"display_name":"Opus"}}},
  {"kind":"weekly_scoped","group":"weekly","scope":{"model":null}},
  {"kind":"burst","group":"weekly"},
  {"kind":"burst","group":"hourly"}],
 "spend":{"enabled":true,"percent":24.68,"used":{"amount_minor":1234,"currency":"USD","exponent":2},
          "limit":{"amount_minor":5000,"currency":"EUR","exponent":3},"disclaimer":"estimates"}})";

class ClaudeUsageTest : public ::testing::Test, public ReaderFixture {
 protected:
  ClaudeUsageTest() { sign_in(R"({"claudeAiOauth":{"accessToken":")" + std::string(kToken) + R"(","subscriptionType":"max","rateLimitTier":"default_claude_max_20x"}})"); }

  void sign_in(const std::string& text) { testing::write_file(home() / ".claude/.credentials.json", text); }

  core::Result<ClaudeUsage> read(bool force = false) { return read_usage(env, force, cache); }

  ReadingCache<ClaudeUsage> cache;
};

TEST_F(ClaudeUsageTest, SendsTheTokenOnlyInTheAuthorizationHeaderOfTheUsagePath) {
  fake.push(Answer{200, kReading});
  auto reading = read();
  ASSERT_TRUE(reading) << reading.error().message;
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/oauth/usage");
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(requests[0].header("User-Agent"), "claude-code/0.7.11");
  EXPECT_EQ(requests[0].header("anthropic-beta"), "oauth-2025-04-20");
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  for (const auto& [name, value] : requests[0].headers) {
    if (name != "Authorization") {
      EXPECT_EQ(value.find(kToken), std::string::npos) << name;
    }
  }
  EXPECT_EQ(to_json(*reading).dump().find(kToken), std::string::npos);
}

TEST_F(ClaudeUsageTest, ShapesLimitsSpendAndPlan) {
  fake.push(Answer{200, kReading});
  auto reading = read();
  ASSERT_TRUE(reading) << reading.error().message;
  EXPECT_EQ(reading->plan, "Max (20x)");
  EXPECT_EQ(reading->fetched_at_ms, 1'700'000'000'000);
  struct Row {
    const char* label;
    const char* severity;
    double percent;
  };
  const Row expected[] = {{"Current session", "normal", 42.5}, {"All models", "warning", 10},
                          {"Opus", "critical", 3},              {"Model limit", "normal", 0},
                          {"Weekly", "normal", 0},              {"Usage", "normal", 0}};
  ASSERT_EQ(reading->bars.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(reading->bars[i].label, expected[i].label) << i;
    EXPECT_EQ(reading->bars[i].severity, expected[i].severity) << i;
    EXPECT_EQ(reading->bars[i].percent, expected[i].percent) << i;
  }
  EXPECT_EQ(reading->bars[0].resets_at, "2026-12-26T20:00:00Z");
  EXPECT_TRUE(reading->bars[0].is_active);
  EXPECT_EQ(reading->bars[1].resets_at, std::nullopt);
  ASSERT_TRUE(reading->spend);
  EXPECT_EQ(reading->spend->used_minor, 1234);
  EXPECT_EQ(reading->spend->limit_minor, 5000);
  EXPECT_EQ(reading->spend->currency, "USD");  // the limit's own currency and exponent are not used
  EXPECT_EQ(reading->spend->exponent, 2);
  EXPECT_EQ(reading->spend->disclaimer, "estimates");
  EXPECT_EQ(to_json(*reading)["bars"][0].dump(),
            R"({"kind":"session","group":"session","label":"Current session","percent":42.5,"severity":"normal",)"
            R"("resets_at":"2026-12-26T20:00:00Z","is_active":true})");
}

TEST(ClaudeUsageShape, DecodesEdgeBodies) {
  struct Case {
    const char* body;
    bool ok;
    std::size_t bars;
    bool spend;
  };
  const Case cases[] = {
      {"{}", true, 0, false},
      {R"({"limits":[],"spend":null})", true, 0, false},
      {R"({"spend":{}})", true, 0, true},
      {R"({"limits":null})", false, 0, false},  // not optional: null is the wrong type
      {R"({"limits":[{"percent":"12"}]})", false, 0, false},
      {R"({"limits":[{"resets_at":5}]})", false, 0, false},
      {R"({"spend":{"used":{"amount_minor":1.5}}})", false, 0, false},
      {R"({"spend":{"used":{"exponent":3000000000}}})", false, 0, false},
      {R"({"spend":{"used":{"amount_minor":9223372036854775808}}})", false, 0, false},
      {R"([])", false, 0, false},
      {R"({"limits":[{}], "other": [1,2]})", true, 1, false},
  };
  for (const auto& c : cases) {
    auto shaped = decode_and_shape(c.body, std::nullopt, 0);
    EXPECT_EQ(shaped.has_value(), c.ok) << c.body;
    if (!shaped) continue;
    EXPECT_EQ(shaped->bars.size(), c.bars) << c.body;
    EXPECT_EQ(shaped->spend.has_value(), c.spend) << c.body;
  }
  auto defaults = decode_and_shape(R"({"spend":{"enabled":false}})", std::nullopt, 0);
  ASSERT_TRUE(defaults && defaults->spend);
  EXPECT_EQ(defaults->spend->currency, "USD");
  EXPECT_EQ(defaults->spend->exponent, 2);
  EXPECT_EQ(defaults->spend->used_minor, 0);
  auto empty_currency = decode_and_shape(R"({"spend":{"used":{"amount_minor":5}}})", std::nullopt, 0);
  ASSERT_TRUE(empty_currency && empty_currency->spend);
  EXPECT_EQ(empty_currency->spend->currency, "");
  EXPECT_EQ(empty_currency->spend->exponent, 0);
}

TEST(ClaudeUsageCreds, PlanLabelsAndUnusableSignIns) {
  struct Case {
    const char* text;
    bool usable;
    std::optional<std::string> plan;
  };
  const Case cases[] = {
      {R"({"claudeAiOauth":{"accessToken":"t","subscriptionType":"pro"}})", true, "Pro"},
      {R"({"claudeAiOauth":{"accessToken":"t","subscriptionType":"max","rateLimitTier":"default_max_20x"}})", true, "Max (20x)"},
      {R"({"claudeAiOauth":{"accessToken":"t","subscriptionType":"max","rateLimitTier":"tier_x20"}})", true, "Max"},
      {R"({"claudeAiOauth":{"accessToken":"t","subscriptionType":"max","rateLimitTier":"tier_20X"}})", true, "Max"},
      {R"({"claudeAiOauth":{"accessToken":"t","subscriptionType":"max","rateLimitTier":"5x"}})", true, "Max (5x)"},
      {R"({"claudeAiOauth":{"accessToken":"t","subscriptionType":"max","rateLimitTier":"a_x"}})", true, "Max (x)"},
      {R"({"claudeAiOauth":{"accessToken":"t","subscriptionType":"max","rateLimitTier":"a_"}})", true, "Max"},
      {R"({"claudeAiOauth":{"accessToken":"t","subscriptionType":"éclair"}})", true, "Éclair"},
      {R"({"claudeAiOauth":{"accessToken":"t","subscriptionType":"","rateLimitTier":"a_20x"}})", true, std::nullopt},
      {R"({"claudeAiOauth":{"accessToken":"t","subscriptionType":7}})", true, std::nullopt},
      {R"({"claudeAiOauth":{"accessToken":""}})", false, std::nullopt},
      {R"({"claudeAiOauth":{"accessToken":5}})", false, std::nullopt},
      {R"({"claudeAiOauth":{"accessToken":"a\r\nX-Injected: 1"}})", false, std::nullopt},
      {R"({"other":{}})", false, std::nullopt},
      {"not json", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto creds = parse_creds(c.text);
    EXPECT_EQ(creds.has_value(), c.usable) << c.text;
    if (creds) {
      EXPECT_EQ(creds->plan, c.plan) << c.text;
    }
  }
}

TEST_F(ClaudeUsageTest, KeepsAReadingFor179WholeSecondsUnlessForced) {
  fake.push(Answer{200, kReading});
  fake.push(Answer{200, R"({"limits":[]})"});
  fake.push(Answer{200, R"({"limits":[]})"});
  auto first = read();
  ASSERT_TRUE(first);
  clock.advance(std::chrono::seconds(179));
  std::filesystem::remove(home() / ".claude/.credentials.json");  // a cache hit never reads the sign-in
  auto second = read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bars.size(), first->bars.size());
  EXPECT_EQ(fake.requests().size(), 1u);
  sign_in(R"({"claudeAiOauth":{"accessToken":"t"}})");
  clock.advance(std::chrono::seconds(1));
  auto third = read();
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->bars.empty());
  EXPECT_EQ(fake.requests().size(), 2u);
  ASSERT_TRUE(read(true));
  EXPECT_EQ(fake.requests().size(), 3u);
}

// Only a freshly fetched spend that is on and above zero is sampled: never a cached reading, a disabled
// block, a zero spend or a reading without one.
TEST_F(ClaudeUsageTest, SamplesOnlyFreshEnabledSpendAboveZero) {
  std::vector<UsageSpend> sampled;
  env.on_fresh_spend = [&](const UsageSpend& spend) { sampled.push_back(spend); };
  fake.push(Answer{200, kReading});
  ASSERT_TRUE(read());
  ASSERT_EQ(sampled.size(), 1u);
  EXPECT_EQ(sampled[0].used_minor, 1234);
  EXPECT_EQ(sampled[0].limit_minor, 5000);
  EXPECT_EQ(sampled[0].currency, "USD");
  EXPECT_EQ(sampled[0].exponent, 2);
  ASSERT_TRUE(read());  // from the cache
  EXPECT_EQ(sampled.size(), 1u);
  for (const char* body : {R"({"spend":{"enabled":false,"used":{"amount_minor":99,"currency":"USD","exponent":2}}})",
                           R"({"spend":{"enabled":true,"used":{"amount_minor":0,"currency":"USD","exponent":2}}})",
                           R"({"limits":[]})"}) {
    fake.push(Answer{200, body});
    ASSERT_TRUE(read(true)) << body;
    EXPECT_EQ(sampled.size(), 1u) << body;
  }
}

TEST_F(ClaudeUsageTest, FailuresAnswerTheLastReadingOrTheirText) {
  struct Case {
    const char* name;
    Answer answer;
    bool falls_back;  // with a cached reading, answers it
    std::string error;  // with an empty cache (a prefix)
  };
  std::string big(5 * 1024 * 1024, ' ');
  const Case cases[] = {
      {"401", {401, "{}"}, false, "Claude Code session expired. Run `claude` to sign in again."},
      {"403", {403, "{}"}, false, "Claude Code session expired. Run `claude` to sign in again."},
      {"429", {429, "{}"}, true, "Claude usage is rate-limited right now. Try again in a few minutes."},
      {"500", {500, "{}"}, true, "usage endpoint returned 500 Internal Server Error"},
      {"503", {503, ""}, true, "usage endpoint returned 503 Service Unavailable"},
      {"redirect", {302, "", {{"Location", "http://127.0.0.1:1/api/oauth/usage"}}}, true, "usage endpoint returned 302 Found"},
      {"wrong shape", {200, R"({"limits":{}})"}, true, "bad usage payload: invalid type: object for `limits`"},
      {"not json", {200, "<html>"}, true, "bad usage payload: "},
      {"too large", {200, "{}" + big}, true, "bad usage payload: the body is larger than 4 MiB"},
      {"cut short", {200, kReading, {}, {}, true}, true, "bad usage payload: "},
      {"slow", {200, "{}", {}, std::chrono::milliseconds(900)}, true, "usage request failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingCache<ClaudeUsage> empty;
    fake.push(c.answer);
    auto without = read_usage(env, true, empty);
    ASSERT_FALSE(without);
    EXPECT_TRUE(without.error().message.starts_with(c.error)) << without.error().message;
    EXPECT_EQ(without.error().message.find(kToken), std::string::npos);

    ReadingCache<ClaudeUsage> filled;
    ClaudeUsage old;
    old.fetched_at_ms = 42;
    filled.store(clock.now - std::chrono::hours(5), old);
    fake.push(c.answer);
    auto with = read_usage(env, true, filled);
    EXPECT_EQ(with.has_value(), c.falls_back);
    if (with) {
      EXPECT_EQ(with->fetched_at_ms, 42);
    }
  }
}

TEST_F(ClaudeUsageTest, NotSignedInWinsOverAnOldReading) {
  ClaudeUsage old;
  cache.store(clock.now - std::chrono::hours(1), old);
  for (const char* text : {R"({"nothing":1})", R"({"claudeAiOauth":{"accessToken":""}})"}) {
    sign_in(text);
    auto reading = read();
    ASSERT_FALSE(reading);
    EXPECT_EQ(reading.error().message, kNotSignedIn);
  }
  env.home.reset();
  EXPECT_EQ(read().error().message, kNotSignedIn);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ClaudeUsageTest, RefusesPlainHttpToAnotherHostBeforeReadingTheSignIn) {
  for (const char* base : {"http://example.com", "http://127.0.0.1.example.com", "ftp://127.0.0.1", "usage"}) {
    env.base_url = base;
    auto reading = read(true);
    ASSERT_FALSE(reading) << base;
    EXPECT_TRUE(reading.error().message.starts_with("usage endpoint must be https")) << reading.error().message;
  }
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace desktop::usage::claude_usage
