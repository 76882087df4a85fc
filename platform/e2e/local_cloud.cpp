#include "local_cloud.h"

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path fixture_agent() { return source_root() / "tests/fixtures/agents/interactive-agent"; }

// Follows the authorisation address, with the account's login hint added, to the program's loopback
// redirect, as the user's browser does after consent.
void write_browser(const fs::path& bin, const std::string& login_hint) {
  // With `bin` first on PATH, this script is what runs as xdg-open. With `node -e`, argv[1] is the
  // first argument after the code, so it is the address and argv[2] the hint. fetch follows
  // redirects by default, which carries the request on to the program's loopback address.
  fs::path browser = bin / "xdg-open";
  std::ofstream(browser) << "#!/bin/sh\nexec node -e '"
                         << "const address = new URL(process.argv[1]); address.searchParams.set(\"login_hint\", process.argv[2]); "
                         << "fetch(address).catch(() => {});' \"$1\" " << Json(login_hint).dump() << "\n";
  fs::permissions(browser, fs::perms::owner_all);
}

}  // namespace

fs::path LocalCloud::test_server() { return QUORVANE_TEST_PG_STATE; }

// Returns the reason the tests cannot run, or nothing when they can. An `unavailable` file is
// checked first, as its text is the most specific reason.
std::optional<std::string> LocalCloud::unavailable(const fs::path& server_state) {
  if (fs::exists(server_state / "unavailable")) return read_file(server_state / "unavailable");
  if (!fs::exists(server_state / "url")) {
    return "no test PostgreSQL in " + server_state.string() + " (ctest's postgres_server fixture starts it)";
  }
  if (on_path("node").empty()) return "there is no node on PATH";
  return std::nullopt;
}

LocalCloud::LocalCloud(const fs::path& folder, const fs::path& server_state) : output_(folder / "local-cloud.out") {
  std::string server = read_file(server_state / "url");
  while (!server.empty() && (server.back() == '\n' || server.back() == ' ')) server.pop_back();
  process_.emplace(std::vector<std::string>{"node", (source_root() / "scripts/local-cloud/server.mjs").string(),
                                            "--database", server, "--fresh"},
                   Environment{}, output_);
  // wait_for serves as both the pause and the exit check: 1500 rounds of 20 ms give about 30
  // seconds, and a child that exits ends the loop at once.
  for (int i = 0; i < 1500 && !process_->wait_for(20ms); ++i) {
    std::string text = read_file(output_);
    // The output file may hold half a line, so nothing is parsed until the newline is there.
    if (auto end = text.find('\n'); end != std::string::npos) {
      Json line = Json::parse(text.substr(0, end), nullptr, false);
      // Standard error shares this file, so the first line may be an error message; leaving `url_`
      // empty makes the check below throw with the full output.
      if (line.is_discarded()) break;
      url_ = line.at("url");
      anon_key_ = line.at("anonKey");
      companion_url_ = line.at("companionUrl");
      realtime_port_ = line.at("realtimePort");
      check_url_ = line.at("connectivityCheckUrl");
      accounts_ = line.at("accounts").get<std::vector<std::string>>();
      // The fresh database on the test server, reached with the server's own password file.
      std::string name = line.at("database").get<std::string>();
      name = name.substr(name.rfind('/') + 1);
      std::size_t path = server.find('/', server.find("://") + 3);
      database_ = server.substr(0, path) + "/" + name + server.substr(server.find('?'));
      break;
    }
  }
  if (url_.empty()) throw std::runtime_error("the local cloud did not start: " + read_file(output_));
}

std::string LocalCloud::output() const { return read_file(output_); }

Environment LocalCloud::environment() const {
  return {{"QUORVANE_ID_URL", url_},
          {"QUORVANE_ID_ANON_KEY", anon_key_},
          {"QUORVANE_COMPANION_URL", companion_url_},
          {"QUORVANE_REALTIME_URL", realtime_url()},
          {"QUORVANE_REALTIME_CHECK_URL", check_url_}};
}

std::vector<std::vector<std::optional<std::string>>> LocalCloud::query(const std::string& sql,
                                                                       const std::vector<std::string>& params) const {
  // libpq hands back a connection object even when connecting fails, so the owner pointer also
  // releases it on the early return.
  std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(database_.c_str()), &PQfinish);
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot reach the local cloud's database: " << PQerrorMessage(connection.get());
    return {};
  }
  // These pointers borrow from `params`, which outlives the call.
  std::vector<const char*> values;
  for (const std::string& param : params) values.push_back(param.c_str());
  // Null types let the server infer each parameter's type, null formats mean text, and the final 0
  // asks for text results.
  std::unique_ptr<PGresult, decltype(&PQclear)> result(
      PQexecParams(connection.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
      &PQclear);
  ExecStatusType status = PQresultStatus(result.get());
  // PGRES_COMMAND_OK covers statements that return no rows, which give an empty result without a
  // failure.
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result.get());
    return {};
  }
  std::vector<std::vector<std::optional<std::string>>> rows;
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    auto& out = rows.emplace_back();
    for (int column = 0; column < PQnfields(result.get()); ++column) {
      // PQgetvalue gives an empty string for NULL as well, so only this check tells the two apart.
      if (PQgetisnull(result.get(), row, column)) out.emplace_back(std::nullopt);
      else out.emplace_back(PQgetvalue(result.get(), row, column));
    }
  }
  return rows;
}

Person::Person(const LocalCloud& cloud, const std::string& login_hint) {
  for (const fs::path& p : {home, bin, repo, data}) fs::create_directories(p);
  for (const char* kind : {"claude", "codex", "opencode", "pi"}) fs::create_symlink(fixture_agent(), bin / kind);
  // Panes start the user's login shell, which sets PATH from its profile.
  std::ofstream(home / ".bash_profile") << "export PATH='" << bin.string() << "':$PATH\n";
  write_browser(bin, login_hint);
  std::string git = "git -C '" + repo.string() + "' ";
  std::ofstream(repo / "README") << "shared\n";
  // The identity is passed with -c, so the commit does not depend on a git configuration on the
  // machine.
  EXPECT_EQ(std::system((git + "init -q -b main && " + git + "-c user.email=t@t -c user.name=t add README && " + git +
                         "-c user.email=t@t -c user.name=t commit -qm init")
                            .c_str()),
            0);
  environment = cloud.environment();
  environment["HOME"] = home.string();
  environment["SHELL"] = "/bin/bash";
  environment["PATH"] = bin.string() + ":" + std::getenv("PATH");
  environment["QUORVANE_DATA_DIR"] = data.string();
  // Fixed storage folders replace the App's own defaults, so a second App started for the same
  // Person finds what the first one stored.
  environment["XDG_DATA_HOME"] = (home / ".local/share").string();
  environment["XDG_CACHE_HOME"] = (home / ".cache").string();
}

AppOptions Person::options() const { return AppOptions{environment}; }

}  // namespace e2e
