#include "desktop/graph/team_url.h"

#include <libpq-fe.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

#include "pty/pty_test_support.h"

namespace desktop::graph {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What libpq itself reads from a URL.
std::map<std::string, std::string> conninfo(const std::string& url) {
  std::map<std::string, std::string> values;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), nullptr);
  for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr; ++option) {
    if (option->val != nullptr) values[option->keyword] = option->val;
  }
  PQconninfoFree(options);
  return values;
}

TEST(TeamUrl, ThePasswordMovesIntoThePrivateFileAndTheUrlNamesIt) {
  pty::testing::TempDir temp;
  fs::path file = temp.path() / "graph" / "team-passfile";
  struct Case {
    std::string url;
    std::string kept;   // the URL answered, before the passfile parameter
    std::string entry;  // the line written
  };
  const std::vector<Case> cases = {
      {" postgres://kg:s3cret@team.example:5432/quorvane_kg ", "postgres://kg@team.example:5432/quorvane_kg",
       "team.example:5432:quorvane_kg:kg:s3cret"},
      {"postgresql://kg:p%40ss%3Aw%5Cd@db.example/kg?sslmode=require", "postgresql://kg@db.example/kg?sslmode=require",
       "db.example:*:kg:kg:p@ss\\:w\\\\d"},
      {"postgres://db.example/kg?password=q&passfile=%2Fold&sslmode=verify-full", "postgres://db.example/kg?sslmode=verify-full",
       "db.example:*:kg:*:q"},
  };
  for (const auto& c : cases) {
    auto saved = save_team_url(c.url, file);
    ASSERT_TRUE(saved) << c.url << ": " << saved.error().message;
    std::string suffix = (c.kept.find('?') == std::string::npos ? "?" : "&") + std::string("passfile=");
    EXPECT_TRUE(saved->starts_with(c.kept + suffix)) << *saved;
    auto parsed = conninfo(*saved);
    EXPECT_EQ(parsed["password"], "") << *saved;
    EXPECT_EQ(parsed["passfile"], file.string()) << *saved;
    EXPECT_EQ(read_text(file).substr(0, read_text(file).find('\n')), c.entry) << c.url;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  // Three distinct entries; saving the first again replaces its line and keeps the others.
  ASSERT_TRUE(save_team_url("postgres://kg:rotated@team.example:5432/quorvane_kg", file));
  EXPECT_EQ(read_text(file), "team.example:5432:quorvane_kg:kg:rotated\ndb.example:*:kg:*:q\ndb.example:*:kg:kg:p@ss\\:w\\\\d\n");
}

TEST(TeamUrl, AUrlWithoutAPasswordStaysAsItIsAndBadInputWritesNothing) {
  pty::testing::TempDir temp;
  fs::path file = temp.path() / "team-passfile";
  EXPECT_EQ(save_team_url("  postgres://kg@team.example/kg?sslmode=require\n", file).value_or(""),
            "postgres://kg@team.example/kg?sslmode=require");
  for (std::string bad : {"mysql://u:p@h/db", "postgres://u:p@h/db?nonsense=1", "postgres://u:line%0Abreak@h/db"}) {
    EXPECT_FALSE(save_team_url(bad, file)) << bad;
  }
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace desktop::graph
