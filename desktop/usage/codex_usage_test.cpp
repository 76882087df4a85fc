#include "desktop/usage/codex_usage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "desktop/usage/usage_test_support.h"

namespace desktop::usage::codex_usage {
namespace {

using testing::ReaderFixture;
using usage_fake::Answer;

constexpr const char* kToken = "codex-made-up-token-19c2";

class CodexUsageTest : public ::testing::Test, public ReaderFixture {
 protected:
  CodexUsageTest() { sign_in(R"({"tokens":{"access_token":")" + std::string(kToken) + R"(","account_id":"acct-1"}})"); }
  void sign_in(const std::string& text) { testing::write_file(home() / ".codex/auth.json", text); }
  core::Result<ClaudeUsage> read(bool force = false) { return read_usage(env, force, cache); }
  ReadingCache<ClaudeUsage> cache;
};

TEST_F(CodexUsageTest, SendsTheCodexHeadersAndShapesTwoWindows) {
  fake.push(Answer{200, R"({"plan_type":"pro_plus","rate_limit":{"primary_window":{"used_percent":80,"reset_at":0},
                           "secondary_window":{"used_percent":12.5,"reset_at":null}}})"});
  auto reading = read();
  ASSERT_TRUE(reading) << reading.error().message;
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/backend-api/wham/usage");
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(requests[0].header("ChatGPT-Account-Id"), "acct-1");
  EXPECT_EQ(requests[0].header("originator"), "codex_cli_rs");
  EXPECT_EQ(requests[0].header("User-Agent"), "codex_cli_rs/0.144.1 (Quorvane Code)");
  EXPECT_EQ(reading->plan, "Pro plus");
  ASSERT_EQ(reading->bars.size(), 2u);
  EXPECT_EQ(reading->bars[0].kind, "session");
  EXPECT_EQ(reading->bars[0].label, "Current session");
  EXPECT_EQ(reading->bars[0].severity, "warning");
  EXPECT_EQ(reading->bars[0].resets_at, "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(reading->bars[1].kind, "weekly_all");
  EXPECT_EQ(reading->bars[1].group, "weekly");
  EXPECT_EQ(reading->bars[1].label, "Weekly");
  EXPECT_EQ(reading->bars[1].resets_at, std::nullopt);
  EXPECT_FALSE(reading->spend);
  EXPECT_EQ(to_json(*reading).dump().find(kToken), std::string::npos);
}

// The HTTP library of the fake drops headers with empty values, so this one reads the request's raw bytes.
std::string raw_request_of_one_call(const std::function<void(const std::string& base)>& call) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::string raw;
  std::thread server([&] {
    int client = ::accept(listener, nullptr, nullptr);
    char buffer[4096];
    while (raw.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = ::read(client, buffer, sizeof buffer);
      if (got <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(got));
    }
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    (void)!::write(client, answer, sizeof answer - 1);
    ::close(client);
  });
  call("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  server.join();
  ::close(listener);
  return raw;
}

TEST_F(CodexUsageTest, SendsAnEmptyAccountHeaderWhenTheFileHasNone) {
  sign_in(R"({"tokens":{"access_token":"t"}})");
  std::string raw = raw_request_of_one_call([&](const std::string& base) {
    env.base_url = base;
    EXPECT_TRUE(read());
  });
  EXPECT_NE(raw.find("\r\nChatGPT-Account-Id:\r\n"), std::string::npos) << raw;
}

TEST(CodexUsageShape, SeveritiesPlansAndResets) {
  struct Case {
    double used;
    const char* severity;
  };
  for (auto [used, severity] : {Case{79.9, "normal"}, Case{80, "warning"}, Case{95, "critical"}, Case{120, "critical"}}) {
    auto shaped = decode_and_shape(R"({"rate_limit":{"primary_window":{"used_percent":)" + std::to_string(used) + "}}}", 0);
    ASSERT_TRUE(shaped);
    EXPECT_EQ(shaped->bars[0].severity, std::string(severity)) << used;
    EXPECT_DOUBLE_EQ(shaped->bars[0].percent, used);
  }
  auto empty = decode_and_shape("{}", 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bars.empty());
  EXPECT_FALSE(empty->plan);
  auto weekly = decode_and_shape(R"({"plan_type":"","rate_limit":{"secondary_window":{}}})", 0);
  ASSERT_TRUE(weekly);
  EXPECT_EQ(weekly->plan, "");
  ASSERT_EQ(weekly->bars.size(), 1u);
  EXPECT_EQ(weekly->bars[0].kind, "weekly_all");
  EXPECT_FALSE(decode_and_shape(R"({"rate_limit":{"primary_window":{"reset_at":1.5}}})", 0));
  EXPECT_FALSE(decode_and_shape(R"({"plan_type":3})", 0));
  EXPECT_EQ(rfc3339_utc(1735689600), "2025-01-01T00:00:00+00:00");
  EXPECT_EQ(rfc3339_utc(253402300799), "9999-12-31T23:59:59+00:00");
  EXPECT_EQ(rfc3339_utc(253402300800), std::nullopt);
  EXPECT_EQ(rfc3339_utc(INT64_MIN), std::nullopt);
}

TEST(CodexUsageAuth, FileErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({})", "codex auth.json has no tokens"},
      {R"({"tokens":null})", "codex auth.json has no tokens"},
      {R"({"tokens":{}})", "codex auth.json missing access_token"},
      {R"({"tokens":{"access_token":""}})", "codex auth.json missing access_token"},
      {R"({"tokens":{"access_token":7}})", "bad codex auth.json: "},
      {R"({"tokens":[]})", "bad codex auth.json: "},
      {R"(nope)", "bad codex auth.json: "},
      {R"({"tokens":{"access_token":"a\nb"}})", "bad codex auth.json: a token or account id holds a control character"},
      {R"({"tokens":{"access_token":"a","account_id":"x\r\ny"}})", "bad codex auth.json: a token or account id holds a control character"},
  };
  for (const auto& c : cases) {
    auto auth = parse_auth(c.text);
    ASSERT_FALSE(auth) << c.text;
    EXPECT_TRUE(auth.error().message.starts_with(c.error)) << auth.error().message;
  }
}

TEST_F(CodexUsageTest, MissingHomeOrFile) {
  env.home.reset();
  EXPECT_EQ(read().error().message, "no HOME");
  env.home = (home() / "elsewhere").string();
  EXPECT_EQ(read().error().message, kNotSignedIn);
}

TEST_F(CodexUsageTest, A403FallsBackButA401DoesNot) {
  struct Case {
    int status;
    bool falls_back;
    const char* error;
  };
  const Case cases[] = {
      {401, false, "Codex session expired. Run `codex` to sign in again."},
      {403, true, "Codex usage is temporarily unavailable (blocked upstream)."},
      {429, true, "Codex usage is rate-limited right now. Try again in a few minutes."},
      {502, true, "codex usage endpoint returned 502 Bad Gateway"},
      {301, true, "codex usage endpoint returned 301 Moved Permanently"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ReadingCache<ClaudeUsage> empty;
    fake.push(Answer{c.status, "{}"});
    auto without = read_usage(env, true, empty);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().message, c.error);
    ReadingCache<ClaudeUsage> filled;
    filled.store(clock.now, ClaudeUsage{});
    fake.push(Answer{c.status, "{}"});
    EXPECT_EQ(read_usage(env, true, filled).has_value(), c.falls_back);
  }
  ReadingCache<ClaudeUsage> empty;
  fake.push(Answer{200, R"({"rate_limit":5})"});
  auto bad = read_usage(env, true, empty);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("bad codex usage payload: ")) << bad.error().message;
}

}  // namespace
}  // namespace desktop::usage::codex_usage
