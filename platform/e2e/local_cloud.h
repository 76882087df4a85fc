// The local cloud stand-in (scripts/local-cloud) for tests of two or more signed-in programs: identity,
// rows and change feed, companion and realtime service on 127.0.0.1 over a fresh database of the private
// test PostgreSQL that the "postgres_server" fixture starts. Each `Person` is one user on this machine:
// a home, a data folder, stand-in agents, and a browser that signs in as that user's account.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

class LocalCloud {
 public:
  // The state folder of the test server the "postgres_server" fixture starts
  // (scripts/test-services/postgres).
  static std::filesystem::path test_server();
  // The reason no server can be had in `server_state`, or none: tests skip with it.
  static std::optional<std::string> unavailable(const std::filesystem::path& server_state = test_server());

  // Starts the stand-in on a fresh database of the server of `server_state`; its output goes into `folder`.
  explicit LocalCloud(const std::filesystem::path& folder, const std::filesystem::path& server_state = test_server());

  const std::string& url() const { return url_; }
  const std::string& anon_key() const { return anon_key_; }
  const std::string& companion_url() const { return companion_url_; }
  std::string realtime_url() const { return "ws://127.0.0.1:" + std::to_string(realtime_port_); }
  const std::string& realtime_check_url() const { return check_url_; }
  // The stand-in's account addresses, in the order the service lists them.
  const std::vector<std::string>& accounts() const { return accounts_; }
  // Every message the stand-in printed so far.
  std::string output() const;

  // The program's environment for the stand-in: the services' addresses as the start-up script hands them.
  Environment environment() const;

  // Runs `sql` on the stand-in's database (as its owner, past every row rule) and answers its rows, each
  // a list of texts (null for NULL). Fails the test, answering nothing, when the statement fails.
  std::vector<std::vector<std::optional<std::string>>> query(const std::string& sql,
                                                             const std::vector<std::string>& params = {}) const;

 private:
  std::filesystem::path output_;
  std::optional<Process> process_;
  std::string url_, anon_key_, companion_url_, check_url_, database_;
  int realtime_port_ = 0;
  std::vector<std::string> accounts_;
};

// One user of the cloud on this machine: a home whose login shell finds the stand-in agents first, a
// git repository to open, the program's data and web view storage, and a browser that signs in as the
// account `login_hint` names.
struct Person {
  Person(const LocalCloud& cloud, const std::string& login_hint);

  AppOptions options() const;

  TempDir dir;
  std::filesystem::path home = dir.path() / "home";
  std::filesystem::path bin = dir.path() / "bin";
  std::filesystem::path repo = dir.path() / "repo";
  std::filesystem::path data = dir.path() / "data";
  Environment environment;
};

}  // namespace e2e
