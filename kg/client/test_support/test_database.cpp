/*
 * Creates and drops throwaway databases over short libpq connections, one per call to run. The
 * test run leaves either a URL or a reason in a state directory, and server_url turns that into a
 * usable address or a skip message.
 */
#include "kg/client/test_support/test_database.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kg::testing {
namespace {

// Trailing newlines and spaces are cut, as they would otherwise become part of the URL. A missing
// file reads as empty.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string value = text.str();
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

void run(const std::string& url, const std::string& sql) {
  PGconn* conn = PQconnectdb(url.c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  PGresult* result = PQexec(conn, sql.c_str());
  auto status = PQresultStatus(result);
  EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << PQresultErrorMessage(result) << sql;
  PQclear(result);
  PQfinish(conn);
}

// Searching backwards from the '?' ignores slashes in the parameters: a URL ending in
// /postgres?host=/tmp becomes /kg_test_42_0?host=/tmp.
std::string with_database(const std::string& url, const std::string& name) {
  auto query = url.find('?');
  auto path = url.rfind('/', query);
  return url.substr(0, path + 1) + name + (query == std::string::npos ? "" : url.substr(query));
}

}  // namespace

std::optional<std::string> server_url(std::string* why_not) {
  std::string state = QUORVANE_TEST_PG_STATE;
  std::string url = read_file(state + "/url");
  if (!url.empty()) return url;
  std::string reason = read_file(state + "/unavailable");
  *why_not = reason.empty() ? "the test PostgreSQL server is not running (ctest starts it: -L postgres)" : reason;
  return std::nullopt;
}

TestDatabase::TestDatabase(std::string server_url) : server_url_(std::move(server_url)) {
  static std::atomic<int> counter{0};
  // The process id separates parallel test programs, the counter databases within one.
  name_ = "kg_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  run(server_url_, "CREATE DATABASE " + name_);
  url_ = with_database(server_url_, name_);
}

// Connects through the maintenance database, since PostgreSQL refuses to drop the current one;
// FORCE ends sessions still open.
TestDatabase::~TestDatabase() { run(server_url_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); }

void TestDatabase::exec(const std::string& sql) const { run(url_, sql); }

}  // namespace kg::testing
