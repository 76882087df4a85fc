#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/git/git.h"
#include "desktop/git/git_test_support.h"

namespace git {
namespace {

using namespace std::chrono_literals;
using testing::Repo;
using testing::run;
using testing::write;

std::string tracking_head(const Repo& repo) {
  return git(repo.str(), {"rev-parse", "--verify", "-q", "refs/remotes/origin/main"}).value_or("");
}

// An origin that moved on after the last fetch.
void advance_origin(Repo& repo) {
  repo.commit("b", "b\n", "newer");
  run(repo.path(), {"push", "-q", "origin", "main"});
  run(repo.path(), {"update-ref", "refs/remotes/origin/main", "HEAD~1"});
}

TEST(FetchBase, RunsOnlyForABranchOfAConfiguredRemote) {
  Repo repo;
  repo.commit("a", "a\n", "first");
  repo.add_origin();
  advance_origin(repo);
  const std::string stale = tracking_head(repo);
  for (const char* ref : {"main", "nosuchremote/main", "origin/", "-origin/main", "  ", ""}) {
    EXPECT_TRUE(fetch_base(repo.str(), ref)) << ref;
    EXPECT_EQ(tracking_head(repo), stale) << ref << " runs no fetch";
  }
  ASSERT_TRUE(fetch_base(repo.str(), " origin/main "));
  EXPECT_EQ(tracking_head(repo), git(repo.str(), {"rev-parse", "HEAD"}).value_or("")) << "origin/main is fetched";
  auto missing = fetch_base(repo.str(), "origin/no-such-branch");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message.find("fatal: "), std::string::npos) << missing.error().message;
  EXPECT_FALSE(missing.error().message.empty());
}

// A remote command run through git's ext transport, allowed for this fixture only.
void use_remote_script(Repo& repo, const std::string& script) {
  auto path = repo.folder("remote.sh");
  write(path, "#!/bin/sh\n" + script);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  run(repo.path(), {"config", "protocol.ext.allow", "always"});
  run(repo.path(), {"remote", "set-url", "origin", "ext::" + path.string() + " %S"});
}

TEST(FetchBase, AHungRemoteIsKilledWithItsWholeProcessGroupAtTheLimit) {
  Repo repo;
  repo.commit("a", "a\n", "first");
  repo.add_origin();
  auto pid_file = repo.folder("pid");
  use_remote_script(repo, "sleep 60 &\necho $! > '" + pid_file.string() + "'\nwait\n");
  auto started = std::chrono::steady_clock::now();
  auto result = fetch_base(repo.str(), "origin/main", 300ms);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "git took longer than 0.3s");
  EXPECT_LT(took, 5s);
  pid_t sleeper = 0;
  std::ifstream(pid_file) >> sleeper;
  ASSERT_GT(sleeper, 0);
  bool gone = false;
  // Gone, or a zombie waiting for a reaper that this container may not have.
  auto ended = [&] {
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  };
  for (int i = 0; i < 100 && !gone; ++i, std::this_thread::sleep_for(10ms)) gone = ended();
  EXPECT_TRUE(gone) << "the remote's own child survived";
}

TEST(FetchBase, ARemoteFloodingStandardErrorStillCompletes) {
  Repo repo;
  repo.commit("a", "a\n", "first");
  repo.add_origin();
  advance_origin(repo);
  use_remote_script(repo, "head -c 4000000 /dev/zero | tr '\\0' x >&2\nexec git-upload-pack '" + repo.origin().string() + "'\n");
  ASSERT_TRUE(fetch_base(repo.str(), "origin/main", 20s));
  EXPECT_EQ(tracking_head(repo), git(repo.str(), {"rev-parse", "HEAD"}).value_or(""));
}

TEST(FetchBase, ARemoteAskingForCredentialsFailsAtOnceWithGitsFirstLine) {
  Repo repo;
  repo.commit("a", "a\n", "first");
  repo.add_origin();
  // A loopback server that answers every request with a demand for a password.
  auto port_file = repo.folder("port");
  write(repo.folder("server.py"),
        "import http.server, sys\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        self.send_response(401)\n"
        "        self.send_header('WWW-Authenticate', 'Basic realm=\"x\"')\n"
        "        self.send_header('Content-Length', '0')\n"
        "        self.end_headers()\n"
        "    def log_message(self, *a): pass\n"
        "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
        "open(sys.argv[1], 'w').write(str(s.server_port))\n"
        "s.serve_forever()\n");
  pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    ::execlp("python3", "python3", repo.folder("server.py").c_str(), port_file.c_str(), nullptr);
    ::_exit(127);
  }
  std::string port;
  for (int i = 0; i < 300 && port.empty(); ++i, std::this_thread::sleep_for(10ms)) std::ifstream(port_file) >> port;
  ASSERT_FALSE(port.empty());
  run(repo.path(), {"remote", "set-url", "origin", "http://127.0.0.1:" + port + "/o/r.git"});
  auto started = std::chrono::steady_clock::now();
  auto result = fetch_base(repo.str(), "origin/main", 20s);
  auto took = std::chrono::steady_clock::now() - started;
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  ASSERT_FALSE(result);
  EXPECT_LT(took, 10s) << "no prompt waited for";
  EXPECT_NE(result.error().message.find("127.0.0.1"), std::string::npos) << result.error().message;
  EXPECT_FALSE(result.error().message.starts_with("fatal: "));
}

}  // namespace
}  // namespace git
