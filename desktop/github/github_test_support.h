// A small GitHub on loopback for the GitHub tests: accounts by token, scripted answers by method and path
// (with its query), answers only some accounts may see (404 to the others, as GitHub does for private
// repositories), the device-flow endpoints, and a log of every request with the token it carried. The
// client is pointed at it and the home folder, `gh` and its folders are test-owned.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include "desktop/github/github_client.h"
#include "pty/pty_test_support.h"

namespace github::testing {

struct Answer {
  int status = 200;
  std::string body = "{}";
  std::map<std::string, std::string> headers{};
  std::optional<std::set<std::string>> only_for{};  // logins that see it; others get 404
};

struct Seen {
  std::string method;
  std::string target;  // path and query, as sent
  std::string token;   // from "Bearer ", empty without one
  std::string body;
  std::string accept;
  std::chrono::steady_clock::time_point at;
};

class FakeGitHub {
 public:
  FakeGitHub() {
    auto handle = [this](const httplib::Request& in, httplib::Response& out) { serve(in, out); };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    server_.Put(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeGitHub() {
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void account(const std::string& token, const std::string& login) {
    std::lock_guard lock(lock_);
    accounts_[token] = login;
    answers_["GET /user"] = Answer{200, ""};  // answered per account, see serve
  }
  void revoke(const std::string& token) {
    std::lock_guard lock(lock_);
    accounts_.erase(token);
  }
  // "GET repos/o/r/pulls?state=open" (no leading "/"); the same key again replaces it.
  void on(const std::string& key, Answer answer) {
    std::lock_guard lock(lock_);
    answers_[key] = std::move(answer);
  }
  // Answers of the device-flow token endpoint, one per request; the last one repeats.
  void token_answers(std::vector<std::string> bodies) {
    std::lock_guard lock(lock_);
    token_answers_.assign(bodies.begin(), bodies.end());
  }

  std::vector<Seen> log() const {
    std::lock_guard lock(lock_);
    return log_;
  }
  std::vector<Seen> log_of(const std::string& prefix) const {
    std::vector<Seen> found;
    for (const Seen& seen : log()) {
      if ((seen.method + " " + seen.target).starts_with(prefix)) found.push_back(seen);
    }
    return found;
  }
  void clear_log() {
    std::lock_guard lock(lock_);
    log_.clear();
  }

 private:
  void serve(const httplib::Request& in, httplib::Response& out) {
    std::string target = in.target.starts_with('/') ? in.target.substr(1) : in.target;
    std::string authorization = in.get_header_value("Authorization");
    std::string token = authorization.starts_with("Bearer ") ? authorization.substr(7) : "";
    std::lock_guard lock(lock_);
    log_.push_back(Seen{in.method, target, token, in.body, in.get_header_value("Accept"), std::chrono::steady_clock::now()});
    if (target == "login/oauth/access_token") {
      std::string body = token_answers_.empty() ? R"({"error":"authorization_pending"})" : token_answers_.front();
      if (token_answers_.size() > 1) token_answers_.pop_front();
      out.set_content(body, "application/json");
      return;
    }
    if (target == "login/device/code") {
      auto found = answers_.find("POST login/device/code");
      out.set_content(found == answers_.end() ? "{}" : found->second.body, "application/json");
      return;
    }
    auto account = accounts_.find(token);
    if (account == accounts_.end()) {
      out.status = 401;
      out.set_content(R"({"message":"Bad credentials"})", "application/json");
      return;
    }
    if (in.method == "GET" && target == "user") {
      out.set_content(R"({"login":")" + account->second + R"(","avatar_url":"https://avatars.example/)" + account->second + "\"}",
                      "application/json");
      return;
    }
    auto found = answers_.find(in.method + " " + target);
    if (found == answers_.end() || (found->second.only_for && !found->second.only_for->contains(account->second))) {
      out.status = 404;
      out.set_content(R"({"message":"Not Found"})", "application/json");
      return;
    }
    out.status = found->second.status;
    for (const auto& [name, value] : found->second.headers) out.set_header(name, value);
    if (!found->second.body.empty()) out.set_content(found->second.body, "application/json");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::map<std::string, std::string> accounts_;
  std::map<std::string, Answer> answers_;
  std::deque<std::string> token_answers_;
  std::vector<Seen> log_;
};

inline void write_file(const std::filesystem::path& path, const std::string& text, int mode = 0644) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

// A test-owned world for the client: HOME, a PATH holding only a bin folder of ours and the system's git,
// the extra `gh` folders, and the client pointed at the fake.
class Client {
 public:
  explicit Client(const FakeGitHub& fake) {
    std::filesystem::create_directories(bin());
    for (const auto& folder : gh_folders()) std::filesystem::create_directories(folder);
    Settings config;
    config.api_base = fake.base() + "/";
    config.web_base = fake.base();
    config.gh_folders = {gh_folders()[0].string(), gh_folders()[1].string()};
    config.connect_timeout = std::chrono::seconds(2);
    config.request_timeout = std::chrono::seconds(5);
    config.gh_timeout = std::chrono::milliseconds(400);
    config.poll_second = std::chrono::milliseconds(10);
    configure(config);
    reset_state_for_tests();
  }
  ~Client() { reset_state_for_tests(); }

  std::filesystem::path home() const { return root_.path() / "home"; }
  std::filesystem::path bin() const { return root_.path() / "bin"; }
  std::vector<std::filesystem::path> gh_folders() const { return {root_.path() / "opt1", root_.path() / "opt2"}; }
  std::filesystem::path token_path() const { return home() / ".quorvane" / "github_token"; }

  void token_file(const std::string& text, int mode = 0600) { write_file(token_path(), text, mode); }
  // A `gh` stand-in whose "auth token" runs `script` (shell).
  static void gh_script(const std::filesystem::path& folder, const std::string& script) {
    write_file(folder / "gh", "#!/bin/sh\n" + script + "\n", 0755);
  }
  void gh_prints(const std::string& token) { gh_script(bin(), "printf '%s\\n' '" + token + "'"); }

 private:
  pty::testing::TempDir root_;
  pty::testing::ScopedEnv home_var_{"HOME", home().string()};
  pty::testing::ScopedEnv path_var_{"PATH", bin().string() + ":/usr/bin:/bin"};
};

}  // namespace github::testing
