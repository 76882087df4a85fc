// Fixture repositories for the git tests: a work tree with a bare `origin` beside it, in a temporary
// folder that goes with the fixture, under a temporary HOME so no user configuration leaks in.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/child_process.h"
#include "pty/pty_test_support.h"

namespace git::testing {

// Runs git with the arguments and answers its standard output; the test fails when git does.
inline std::string run(const std::filesystem::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", folder.string()});
  auto outcome = core::run_child(args);
  EXPECT_TRUE(outcome && outcome->succeeded()) << args[3] << ": " << (outcome ? outcome->err : outcome.error().message);
  return outcome ? outcome->out : "";
}

inline void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class Repo {
 public:
  Repo() {
    write(home() / ".gitconfig", "[user]\n\tname = Tester\n\temail = t@example.invalid\n[init]\n\tdefaultBranch = main\n"
                                 "[protocol \"file\"]\n\tallow = always\n");
    std::filesystem::create_directories(path());
    run(path(), {"init", "-q"});
  }
  std::filesystem::path home() const { return root_.path() / "home"; }
  std::filesystem::path path() const { return root_.path() / "repo"; }
  std::filesystem::path origin() const { return root_.path() / "origin.git"; }
  std::filesystem::path folder(const std::string& name) const { return root_.path() / name; }
  std::string str() const { return path().string(); }

  void commit(const std::string& file, const std::string& text, const std::string& message) {
    write(path() / file, text);
    run(path(), {"add", "--", file});
    run(path(), {"commit", "-q", "-m", message});
  }
  // A bare origin holding main, with the remote-tracking branches fetched.
  void add_origin() {
    run(root_.path(), {"init", "-q", "--bare", origin().string()});
    run(path(), {"remote", "add", "origin", origin().string()});
    run(path(), {"push", "-q", "origin", "main"});
    run(path(), {"fetch", "-q", "origin"});
  }

 private:
  pty::testing::TempDir root_;
  pty::testing::ScopedEnv home_var_{"HOME", home().string()};
  pty::testing::ScopedEnv no_system_config_{"GIT_CONFIG_NOSYSTEM", "1"};
};

}  // namespace git::testing
