// The GitHub commands against a loopback GitHub that takes 40 ms per answer: each figure is the wall
// time of one call over that latency (round trips) and the requests the server saw per call.
// Full: 10 calls each; --short: 3.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/child_process.h"
#include "desktop/github/github_client.h"
#include "desktop/github/github_prs.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Serves both as the server's delay and as the unit that measure divides by, so changing it keeps
// the figures in round trips.
constexpr auto kLatency = std::chrono::milliseconds(40);
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";

// Builds a JSON array of pull requests numbered from 1, all with the same head commit; a count of
// 0 gives "[]".
std::string pulls(int count) {
  std::string rows = "[";
  for (int i = 1; i <= count; ++i) {
    if (i > 1) rows += ",";
    rows += R"({"number":)" + std::to_string(i) + R"(,"title":"pull request )" + std::to_string(i) +
            R"(","user":{"login":"ann"},"state":"open","updated_at":"2026-01-01T00:00:00Z","head":{"ref":"b)" +
            std::to_string(i) + R"(","sha":")" + kSha + R"("},"body":"text"})";
  }
  return rows + "]";
}

// total_count always equals the number of rows, so the answer describes itself as complete.
std::string runs(int count) {
  std::string list = R"({"total_count":)" + std::to_string(count) + R"(,"check_runs":[)";
  for (int i = 0; i < count; ++i) list += std::string(i ? "," : "") + R"({"name":"check )" + std::to_string(i) + R"(","status":"completed","conclusion":"success"})";
  return list + "]}";
}

bool git_ok(const fs::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", folder.string()});
  auto outcome = core::run_child(args);
  return outcome && outcome->succeeded();
}

// Sorts its own copy. With 10 values it takes index 5, the upper of the middle two; an empty list
// is not allowed.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const int calls = short_mode ? 3 : 10;

  // Atomic because the handler counts on the server's threads while measure resets and reads it on
  // the main one.
  std::atomic<int> requests{0};
  httplib::Server server;
  const std::string list_500 = pulls(500);
  // Strips the outer brackets from a one-row list, which leaves the single object that a pull
  // request's own address returns.
  const std::string detail = pulls(1).substr(1, pulls(1).size() - 2);
  const std::string check_runs = runs(30);
  // One route takes every GET and counts it before the delay, so a 404 counts too. The order of
  // the tests matters: "pulls?head=" also matches the general list prefix, and a pull request's
  // reviews also match "pulls/". The server answers from several threads, so parallel requests
  // share one 40 ms wait while sequential ones add up.
  server.Get(".*", [&](const httplib::Request& in, httplib::Response& out) {
    requests.fetch_add(1);
    std::this_thread::sleep_for(kLatency);
    const std::string& target = in.target;
    if (target == "/user") out.set_content(R"({"login":"ann"})", "application/json");
    else if (target.starts_with("/repos/o/r/pulls?head=")) out.set_content(pulls(1), "application/json");
    else if (target.starts_with("/repos/o/r/pulls?")) out.set_content(list_500, "application/json");
    else if (target.find("/check-runs") != std::string::npos) out.set_content(check_runs, "application/json");
    else if (target.find("/reviews") != std::string::npos) out.set_content("[]", "application/json");
    else if (target.starts_with("/repos/o/r/pulls/")) out.set_content(detail, "application/json");
    else out.status = 404;
  });
  int port = server.bind_to_any_port("127.0.0.1");
  // Listening blocks until stop is called, so it needs its own thread; the port was bound before
  // that, so it is already known here.
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  fs::path root = fs::temp_directory_path() / ("quorvane-bench-github-" + std::to_string(::getpid()));
  // HOME is pointed here below, so the token and git configuration come from this folder rather
  // than from the user's own.
  fs::create_directories(root / "home" / ".quorvane");
  std::ofstream(root / "home" / ".quorvane" / "github_token") << "tok";
  fs::permissions(root / "home" / ".quorvane" / "github_token", fs::perms::owner_read | fs::perms::owner_write);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  fs::path repo = root / "repo";
  fs::create_directories(repo);
  // The remote's path o/r matches the /repos/o/r addresses the server answers. The commit gets its
  // identity on the command line because the fresh HOME holds no git settings.
  bool ready = git_ok(repo, {"init", "-q", "-b", "feat"}) && git_ok(repo, {"remote", "add", "origin", base + "/o/r.git"}) &&
               git_ok(repo, {"-c", "user.name=Bench", "-c", "user.email=b@example.invalid", "commit", "-q", "--allow-empty", "-m", "start"});

  github::Settings settings;
  settings.api_base = base + "/";
  settings.web_base = base;
  settings.gh_folders = {};
  github::configure(settings);
  int status = ready ? 0 : 1;
  if (ready && !github::api_get("user")) status = 1;  // the token is cached from here on

  // Runs one command repeatedly and checks each result. A failed call ends this measurement and
  // sets the exit status, but later ones still run. Going over max_trips prints a message and
  // leaves the status alone.
  auto measure = [&](const char* name, const std::function<bool()>& call, double max_trips) {
    std::vector<double> trips;
    int seen = 0;
    for (int i = 0; i < calls; ++i) {
      requests = 0;
      auto started = Clock::now();
      if (!call()) {
        std::fprintf(stderr, "%s failed\n", name);
        status = 1;
        return;
      }
      // Dividing two durations gives a plain number: 88 ms over 40 ms is 2.2 round trips.
      trips.push_back(std::chrono::duration<double>(Clock::now() - started) / kLatency);
      // Keeps the count of the last call only, unlike the time, which is a median over all calls.
      seen = requests.load();
    }
    double value = median(trips);
    std::printf("%s_round_trips: %.2f round trips\n", name, value);
    std::printf("%s_requests: %d requests\n", name, seen);
    std::fflush(stdout);
    if (value > max_trips) std::fprintf(stderr, "%s: %.2f round trips is over %.1f\n", name, value, max_trips);
  };
  if (status == 0) {
    // The server offers 500 pull requests and the call must return exactly 50. The limit of 1.2
    // allows one wait plus 8 ms of other work; the 2.2 used below allows two waits in a row plus
    // the same 8 ms.
    measure("github_workspace_prs", [&] {
      auto prs = github::workspace_prs(repo.string());
      return prs && prs->size() == 50;
    }, 1.2);
    measure("github_pr_details", [] {
      auto details = github::pr_details("o/r", 1);
      return details && details->checks.size() == 30;
    }, 2.2);
    measure("github_workspace_checks", [&] {
      auto checks = github::workspace_checks(repo.string());
      return checks && checks->is_object() && (*checks)["checks"].size() == 30;
    }, 2.2);
  }
  // Must come before the join, since the serving thread returns only once the server is stopped.
  server.stop();
  serving.join();
  fs::remove_all(root);
  return status;
}
