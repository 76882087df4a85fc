// A fresh database per test on the private PostgreSQL server of the test run, dropped afterwards.
#pragma once

#include <optional>
#include <string>

namespace kg::testing {

// The URL of the test server's maintenance database, or none with the reason in `why_not`.
std::optional<std::string> server_url(std::string* why_not);

// Creates an empty database; its URL is `url()`. Dropped when the object goes.
class TestDatabase {
 public:
  explicit TestDatabase(std::string server_url);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& url() const { return url_; }
  const std::string& name() const { return name_; }
  // Runs SQL (several statements allowed) as the test's own set-up; fails the test on error.
  void exec(const std::string& sql) const;

 private:
  std::string server_url_;
  std::string name_;
  std::string url_;
};

}  // namespace kg::testing

// Skips the test when no test server runs here, saying why.
#define KG_REQUIRE_SERVER(var)                                      \
  std::string var##_why;                                            \
  auto var##_url = ::kg::testing::server_url(&var##_why);           \
  if (!var##_url) GTEST_SKIP() << var##_why;                        \
  ::kg::testing::TestDatabase var(*var##_url)
