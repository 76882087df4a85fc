#include "desktop/github/github_signin.h"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <sstream>

#include "desktop/github/github_test_support.h"

namespace github {
namespace {

using testing::Answer;
using testing::Client;
using testing::FakeGitHub;

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(GitHubSignIn, TheDeviceCodeAnswerAndItsDefaults) {
  FakeGitHub fake;
  Client client(fake);
  struct Case {
    std::string answer;
    std::string expected;  // the start as JSON, or "error: " + text
  };
  const std::string page = fake.base() + "/activate";
  std::vector<Case> cases = {
      {R"({"user_code":"AB-12","device_code":"dc","verification_uri":")" + fake.base() + R"(/login/device","interval":7,"expires_in":600})",
       R"({"user_code":"AB-12","verification_uri":")" + fake.base() + R"(/login/device","device_code":"dc","interval":7,"expires_in":600})"},
      {R"({"user_code":"X"})", R"({"user_code":"X","verification_uri":")" + page + R"(","device_code":"","interval":5,"expires_in":900})"},
      {R"({"user_code":"X","interval":2.5,"expires_in":-1})",
       R"({"user_code":"X","verification_uri":")" + page + R"(","device_code":"","interval":5,"expires_in":900})"},
      // A verification page on another host is never opened: the default page takes its place.
      {R"({"user_code":"X","verification_uri":"https://evil.example/login/device"})",
       R"({"user_code":"X","verification_uri":")" + page + R"(","device_code":"","interval":5,"expires_in":900})"},
      {R"({"error":"unauthorized_client"})", "error: unauthorized_client: "},
      {R"({"error":"x","error_description":"no app"})", "error: x: no app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    fake.on("POST login/device/code", Answer{200, c.answer});
    auto start = oauth_device_start("client-1");
    EXPECT_EQ(start ? to_json(*start).dump() : "error: " + start.error().message, c.expected);
  }
  auto request = fake.log_of("POST login/device/code").front();
  EXPECT_EQ(request.body, "client_id=client-1&scope=read%3Auser%2Cuser%3Afollow%2Crepo");
  EXPECT_EQ(request.accept, "application/json");
  EXPECT_EQ(request.token, "") << "no Authorization header";

  auto unset = oauth_device_start("");
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().message, "GitHub sign-in is not set up in this build (no OAuth client id)");
}

TEST(GitHubSignIn, PendingThenSlowDownThenTheTokenStoredTrimmed) {
  FakeGitHub fake;
  Client client(fake);  // one poll "second" is 10 ms
  fake.token_answers({R"({"error":"authorization_pending"})", R"({"error":"slow_down","interval":9})",
                      R"({"error":"authorization_pending"})", R"({"access_token":"  gho_abc \n","token_type":"bearer"})"});
  auto polled = oauth_device_poll("client-1", "dev-1", 0);
  ASSERT_TRUE(polled) << polled.error().message;
  EXPECT_EQ(read(client.token_path()), "gho_abc");
  struct stat info {};
  ASSERT_EQ(::stat(client.token_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto requests = fake.log_of("POST login/oauth/access_token");
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].body, "client_id=client-1&device_code=dev-1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  // Interval 0 still waits one second; after slow_down the answer's 9 seconds hold for every later wait.
  auto gap = [&](int i) { return requests[i].at - requests[i - 1].at; };
  EXPECT_LT(gap(1), std::chrono::milliseconds(80));
  EXPECT_GE(gap(2), std::chrono::milliseconds(90));
  EXPECT_GE(gap(3), std::chrono::milliseconds(90));
}

TEST(GitHubSignIn, RefusalsEndThePollAndLeaveTheTokenFile) {
  struct Case {
    std::string answer;
    std::string error;
  };
  std::vector<Case> cases = {
      {R"({"error":"expired_token","error_description":"The device code has expired."})", "expired_token: The device code has expired."},
      {R"({"error":"access_denied"})", "access_denied: "},
      {R"({"token_type":"bearer"})", "no access_token in response"},
      {R"(<html>)", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    FakeGitHub fake;
    Client client(fake);
    client.token_file("tok-kept");
    fake.token_answers({c.answer});
    auto polled = oauth_device_poll("client-1", "dev-1", 1);
    ASSERT_FALSE(polled);
    if (c.error != "*") {
      EXPECT_EQ(polled.error().message, c.error);
    }
    EXPECT_EQ(read(client.token_path()), "tok-kept");
    EXPECT_EQ(fake.log_of("POST login/oauth/access_token").size(), 1u);
  }
}

TEST(GitHubSignIn, TheTimeLimitAndADisconnectEndThePoll) {
  FakeGitHub fake;
  Client client(fake);
  Settings quick = settings();
  quick.poll_second = std::chrono::milliseconds(1);  // the 900-second limit is 0.9 s here
  configure(quick);
  auto started = std::chrono::steady_clock::now();
  auto timed_out = oauth_device_poll("client-1", "dev-1", 60);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, "authorization timed out");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  EXPECT_FALSE(std::filesystem::exists(client.token_path()));

  // A disconnect during the wait ends the poll, so a late approval cannot sign the user back in.
  quick.poll_second = std::chrono::milliseconds(100);
  configure(quick);
  fake.token_answers({R"({"access_token":"gho_late"})"});
  auto poll = std::async(std::launch::async, [] { return oauth_device_poll("client-1", "dev-1", 2); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(disconnect());
  auto ended = poll.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message, "sign-in cancelled by disconnect");
  EXPECT_FALSE(std::filesystem::exists(client.token_path()));
}

}  // namespace
}  // namespace github
