/*
 * Pins down which URLs count as graph addresses, which host and port are read from them, and how
 * passwords and special characters are rewritten. It works on text alone and opens no connection.
 */
#include "kg/client/pg_url.h"

#include <gtest/gtest.h>

namespace kg {
namespace {

TEST(PgUrl, AcceptsOnlyPostgresUrlsAndReadsTheirHostAndPort) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    const char* port;
  };
  const Case cases[] = {
      {"postgres://quorvane@127.0.0.1:15432/quorvane_kg", true, "127.0.0.1", "15432"},
      {"postgresql://u@db.example:6000/kg?passfile=%2Ftmp%2Fp", true, "db.example", "6000"},
      {"postgres://localhost/kg", true, "localhost", "5432"},
      {"postgres:///kg", true, "127.0.0.1", "5432"},  // no authority: our loopback default
      {"host=127.0.0.1 dbname=kg", false, "", ""},    // key=value form is not a graph URL
      {"mysql://u@h/db", false, "", ""},
      {"postgres://u@h:notaport/db?bogus_option=1", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_pg_url(c.url);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.url;
    // Both kinds of failure, a wrong scheme and a text libpq rejects, share one message prefix.
    // The expected host and port are not looked at for these cases, as there is no parsed value to
    // compare.
    if (!c.ok) {
      EXPECT_TRUE(parsed.error().message.starts_with("invalid graph URL")) << parsed.error().message;
      continue;
    }
    EXPECT_EQ(parsed->host, c.host) << c.url;
    EXPECT_EQ(parsed->port, c.port) << c.url;
  }
}

TEST(PgUrl, RedactionHidesEveryPassword) {
  EXPECT_EQ(redact_url("postgres://u:s3cret@h:1/db"), "postgres://u:***@h:1/db");
  EXPECT_EQ(redact_url("postgres://u@h/db?sslmode=disable&password=x"), "postgres://u@h/db?sslmode=disable&password=***");
  // passfile names a file and holds no password itself, so it stays readable.
  EXPECT_EQ(redact_url("postgres://u@h/db?passfile=%2Fa"), "postgres://u@h/db?passfile=%2Fa");
}

TEST(PgUrl, PercentEncodingKeepsSlashesAndEscapesTheRest) {
  EXPECT_EQ(percent_encode("/home/a b/.quorvane/graph&x"), "/home/a%20b/.quorvane/graph%26x");
}

}  // namespace
}  // namespace kg
