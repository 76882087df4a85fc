#include "desktop/usage/opencode_stats.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "core/child_process.h"
#include "desktop/usage/usage_test_support.h"

namespace desktop::usage::opencode_stats {
namespace {

namespace fs = std::filesystem;

TEST(OpenCodeParse, ReadsSevenFields) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {{"3|1.5|10|20|0|5|6", true}, {"3|1.5|10|20|0|5|6|extra", true}, {"3|1.5|10|20|0|5", false},
                        {"3|1.5e-3|10|20|0|5|6", true}, {"+3|1|10|20|0|5|-6", true},       {"3.0|1|10|20|0|5|6", false},
                        {"3|x|10|20|0|5|6", false},     {"3|1|10|20|0|5|99999999999999999999", false}, {"", false},
                        {"3|1|1 0|20|0|5|6", false}};
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.ok) << c.text;
  auto stats = parse("3|1.5|10|20|0|5|6");
  ASSERT_TRUE(stats);
  EXPECT_TRUE(stats->available);
  EXPECT_EQ(stats->sessions, 3);
  EXPECT_DOUBLE_EQ(stats->cost, 1.5);
  EXPECT_EQ(stats->tokens_input, 10);
  EXPECT_EQ(stats->tokens_output, 20);
  EXPECT_EQ(stats->tokens_reasoning, 0);
  EXPECT_EQ(stats->tokens_cache_read, 5);
  EXPECT_EQ(stats->tokens_cache_write, 6);
  EXPECT_DOUBLE_EQ(parse("1|1.5e-3|0|0|0|0|0")->cost, 0.0015);
}

class OpenCodeTest : public ::testing::Test {
 protected:
  OpenCodeTest() {
    env.home = home_.path().string();
    fs::create_directories(db().parent_path());
  }
  fs::path db() const { return home_.path() / ".local/share/opencode/opencode.db"; }
  void sql(const std::string& statements) {
    auto done = core::run_child({"sqlite3", db().string(), statements});
    ASSERT_TRUE(done && done->succeeded()) << (done ? done->err : done.error().message);
  }
  core::testing::TempDir home_;
  Env env;
};

constexpr const char* kSchema =
    "CREATE TABLE session (id TEXT PRIMARY KEY, cost REAL, tokens_input INTEGER, tokens_output INTEGER, "
    "tokens_reasoning INTEGER, tokens_cache_read INTEGER, tokens_cache_write INTEGER);";

TEST_F(OpenCodeTest, SumsTheSessionTableReadOnly) {
  sql(std::string(kSchema) + "INSERT INTO session VALUES ('a', 1.25, 10, 20, 3, 4, 5), ('b', 0.5, 1, 2, 0, 0, 1);");
  // A start-up file that would change the output format is not read.
  testing::write_file(home_.path() / ".sqliterc", ".mode json\n.headers on\n");
  ::setenv("HOME", home_.path().c_str(), 1);
  auto stats = read_stats(env);
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_TRUE(stats->available);
  EXPECT_EQ(stats->sessions, 2);
  EXPECT_DOUBLE_EQ(stats->cost, 1.75);
  EXPECT_EQ(stats->tokens_input, 11);
  EXPECT_EQ(stats->tokens_cache_write, 6);
  EXPECT_EQ(to_json(*stats).dump().substr(0, 45), R"({"available":true,"sessions":2,"cost":1.75,"t)");
}

TEST_F(OpenCodeTest, UnavailableCases) {
  struct Case {
    const char* name;
    std::function<void()> make;
    bool available;
  };
  const Case cases[] = {
      {"no database", [] {}, false},
      {"empty session table", [&] { sql(kSchema); }, true},
      {"missing column", [&] { sql("CREATE TABLE session (id TEXT, cost REAL);"); }, false},
      {"no session table", [&] { sql("CREATE TABLE other (id TEXT);"); }, false},
      {"not a database", [&] { testing::write_file(db(), std::string(4096, 'z')); }, false},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(db().c_str(), 0600), 0); }, false},
  };
  env.deadline = std::chrono::milliseconds(1500);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(db());
    c.make();
    auto stats = read_stats(env);
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(stats->available, c.available);
    EXPECT_EQ(stats->sessions, 0);
    EXPECT_GT(stats->fetched_at_ms, 0);
  }
}

TEST_F(OpenCodeTest, ALockedDatabaseIsUnavailable) {
  sql(std::string(kSchema) + "INSERT INTO session VALUES ('a', 1, 1, 1, 1, 1, 1);");
  // Another program holds an exclusive lock for two seconds and says when it has it.
  std::string script = "import sqlite3, sys, time\n"
                       "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                       "c.execute('BEGIN EXCLUSIVE')\n"
                       "open(sys.argv[2], 'w').close()\n"
                       "time.sleep(2)\n";
  fs::path ready = home_.path() / "locked";
  std::thread holder([&] { (void)core::run_child({"python3", "-c", script, db().string(), ready.string()}); });
  while (!fs::exists(ready)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  env.deadline = std::chrono::milliseconds(1000);
  auto stats = read_stats(env);
  holder.join();
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_FALSE(stats->available);
}

TEST_F(OpenCodeTest, DataFolderAndMissingProgram) {
  Env other = env;
  other.xdg_data_home = "";
  EXPECT_EQ(db_path(other), std::nullopt);
  sql(kSchema);
  EXPECT_EQ(db_path(other), db().string());  // an empty XDG_DATA_HOME is ignored
  other.xdg_data_home = (home_.path() / "xdg").string();
  EXPECT_EQ(db_path(other), std::nullopt);
  other = env;
  other.sqlite3 = "/nonexistent/sqlite3";
  auto failed = read_stats(other);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("sqlite3 failed: ")) << failed.error().message;
}

}  // namespace
}  // namespace desktop::usage::opencode_stats
