// The project's local GitHub (scripts/fake-github, real bare repositories behind git http-backend) run as a
// child process for tests that need real branches to move: merges and branch updates change the bare
// repository, and a merge whose `sha` is not the head any more answers 409. Scripted through its control
// path; stopped by its process id.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "desktop/github/github_client.h"

extern char** environ;

namespace github::testing {

class LocalGitHub {
 public:
  using Json = nlohmann::json;

  explicit LocalGitHub(const std::filesystem::path& root, int latency_ms = 0) {
    const std::filesystem::path server = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                                         "scripts" / "fake-github" / "server.mjs";
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string latency = std::to_string(latency_ms);
    std::string folder = root.string();
    std::vector<std::string> args{"/usr/bin/node", server.string(), "--port", "0", "--root", folder, "--latency", latency};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) throw std::runtime_error("could not start the local GitHub");
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    Json started = Json::parse(line, nullptr, false);
    if (!started.is_object()) throw std::runtime_error("the local GitHub did not start: " + line);
    root_bare_ = root.string() + "/";
    web_base_ = started["webBase"];
    api_base_ = started["apiBase"];
  }
  ~LocalGitHub() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  LocalGitHub(const LocalGitHub&) = delete;
  LocalGitHub& operator=(const LocalGitHub&) = delete;

  const std::string& web_base() const { return web_base_; }
  const std::string& api_base() const { return api_base_; }

  // Runs one method of the fake (see `control` in server.mjs) and answers its result.
  Json call(const std::string& name, Json args = Json::array()) const {
    httplib::Client client(web_base_);
    client.set_read_timeout(30, 0);
    auto answer = client.Post("/_control", Json{{"call", name}, {"args", std::move(args)}}.dump(), "application/json");
    if (!answer || answer->status != 200) throw std::runtime_error("control call " + name + " failed");
    return Json::parse(answer->body)["result"];
  }
  // The REST requests seen since the last clear, as "METHOD /path?query".
  std::vector<std::string> requests() const {
    std::vector<std::string> seen;
    for (const Json& entry : call("log")) seen.push_back(entry["method"].get<std::string>() + " " + entry["path"].get<std::string>());
    return seen;
  }
  std::string bare(const std::string& repo) const { return root_bare_ + repo + ".git"; }

  // Points the client at it, with a token file for `login` in `home`.
  void connect(const std::filesystem::path& home, const std::string& login) const {
    std::string token = call("addAccount", Json::array({login})).get<std::string>();
    std::filesystem::create_directories(home / ".quorvane");
    std::ofstream(home / ".quorvane" / "github_token", std::ios::trunc) << token;
    ::chmod((home / ".quorvane" / "github_token").c_str(), 0600);
    Settings config;
    config.api_base = api_base_;
    config.web_base = web_base_;
    config.gh_folders = {};
    config.connect_timeout = std::chrono::seconds(2);
    config.request_timeout = std::chrono::seconds(20);
    configure(config);
    reset_state_for_tests();
  }

 private:
  pid_t pid_ = -1;
  std::string web_base_;
  std::string api_base_;
  std::string root_bare_;
};

}  // namespace github::testing
