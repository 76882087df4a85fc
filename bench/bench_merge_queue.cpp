// The merge queue and the pull-request watch against a loopback GitHub that takes 40 ms per answer: each
// figure is the wall time over that latency (round trips) and the requests the server saw, per call or per
// item; and the file step of a poll with pr_watch.json at its bounds.
// Full: 5 calls each; --short: 2.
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
#include <unistd.h>

#include "desktop/github/github_client.h"
#include "desktop/github/merge_queue.h"
#include "desktop/github/pr_watch.h"
#include "desktop/github/pr_watch_commands.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the real client code against an HTTP server in the same process and turns wall time into
// round trips. The handler counts each request and sleeps before it answers; measure() writes a
// starting state, zeroes the counter, times one call and divides by this latency. HOME, PATH and
// the client settings must be in place before the first API request, which also decides whether
// anything is measured. After that a shared status makes the remaining steps skip themselves once
// one has failed.
constexpr auto kLatency = std::chrono::milliseconds(40);
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";

// Open, unmerged, mergeable and clean; only the number varies between pull requests.
std::string pull(int number) {
  return R"({"number":)" + std::to_string(number) + R"(,"title":"pull request","user":{"login":"ann"},"state":"open",)" +
         R"("merged":false,"mergeable":true,"mergeable_state":"clean","updated_at":"2026-01-01T00:00:00Z",)" +
         R"("head":{"ref":"feat","sha":")" + kSha + R"("},"base":{"ref":"main"},"body":"text"})";
}

// Numbers run from 1 to count; a count of 0 gives an empty array.
std::string pulls(int count) {
  std::string rows = "[";
  for (int i = 1; i <= count; ++i) rows += (i > 1 ? "," : "") + pull(i);
  return rows + "]";
}

// total_count matches the listed entries, and each check is completed with success, so none is
// pending or failed.
std::string runs(int count) {
  std::string list = R"({"total_count":)" + std::to_string(count) + R"(,"check_runs":[)";
  for (int i = 0; i < count; ++i) list += std::string(i ? "," : "") + R"({"name":"check )" + std::to_string(i) + R"(","status":"completed","conclusion":"success"})";
  return list + "]}";
}

// Sorts its own copy. With an even count it takes the upper middle value, so for the two calls of
// the short mode it is the slower one. Callers return before this when they have no values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// pr_watch.json at its bounds: 20 repositories of 2,000 seen keys each, 200 summaries, 100 queued items.
void fill_to_bounds(int repos) {
  // Held until the state is saved; it is released on return, before the caller starts its clock.
  std::lock_guard lock(pr_watch::state_lock());
  pr_watch::PrWatchState state;
  for (int r = 0; r < repos; ++r) {
    std::string repo = "o/r" + std::to_string(r);
    state.config.repos.push_back(repo);
    state.seeded_repos.insert(repo);
    // Keys start at 1001, so 2,000 of them end at 3000. The server lists pull requests 1 to 50 and
    // the file step uses 3001 to 3050, so both bring keys that are not yet in the set.
    for (std::size_t n = 1; n <= pr_watch::kSeenPerRepo; ++n) state.seen.insert(pr_watch::pr_key(repo, n + 1000));
  }
  for (std::size_t n = 0; n < pr_watch::kMaxSummaries; ++n) {
    state.summaries[pr_watch::pr_key("o/r0", n)] = pr_watch::ReviewSummary{std::string(400, 's'), pr_watch::rfc3339(std::chrono::system_clock::now()), "pane"};
  }
  // The queued items belong to o/q, which is not one of the watched repositories.
  for (std::size_t n = 0; n < pr_watch::kMaxQueue; ++n) {
    state.queue.push_back(pr_watch::MergeQueueItem{"o/q", n + 1, "title", static_cast<std::uint32_t>(n), "waiting", std::nullopt});
  }
  (void)pr_watch::save_state(state);
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const int calls = short_mode ? 2 : 5;
  constexpr int kRepos = 20;
  constexpr int kItems = 20;

  // Atomic because the server runs its handler on several threads at once.
  std::atomic<int> requests{0};
  // Both answers are built before the server starts, so making them adds nothing to the timed
  // calls.
  const std::string list_50 = pulls(50);
  const std::string check_runs = runs(30);
  httplib::Server server;
  // The sleep blocks only the thread serving that request, so requests sent in parallel overlap
  // and together cost about one round trip, while the counter still sees each of them.
  auto handle = [&](const httplib::Request& in, httplib::Response& out) {
    requests.fetch_add(1);
    std::this_thread::sleep_for(kLatency);
    const std::string& target = in.target;
    // The order matters: a reviews or merge address also contains "/pulls/", so the single pull
    // request has to be tested after them.
    if (target == "/user") out.set_content(R"({"login":"ann"})", "application/json");
    else if (in.method == "PUT" && target.ends_with("/merge")) out.set_content(R"({"merged":true})", "application/json");
    else if (target.find("/pulls?") != std::string::npos) out.set_content(list_50, "application/json");
    else if (target.find("/check-runs") != std::string::npos) out.set_content(check_runs, "application/json");
    else if (target.find("/reviews") != std::string::npos) {
      out.set_content(R"([{"user":{"login":"bob"},"state":"APPROVED","submitted_at":"2026-01-01T00:00:00Z"}])", "application/json");
    } else if (target.find("/pulls/") != std::string::npos) out.set_content(pull(1), "application/json");
    else out.status = 404;
  };
  server.Get(".*", handle);
  server.Put(".*", handle);
  // The system picks a free port, and binding before the thread starts makes the number known for
  // the base address.
  int port = server.bind_to_any_port("127.0.0.1");
  // listen_after_bind blocks until stop(), hence its own thread.
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  // The process id keeps runs at the same time apart.
  fs::path root = fs::temp_directory_path() / ("quorvane-bench-merge-queue-" + std::to_string(::getpid()));
  fs::create_directories(root / "home" / ".quorvane");
  // The temporary stream closes at the end of this statement, so the token is on disk before its
  // permissions are narrowed.
  std::ofstream(root / "home" / ".quorvane" / "github_token") << "tok";
  fs::permissions(root / "home" / ".quorvane" / "github_token", fs::perms::owner_read | fs::perms::owner_write);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("PATH", "/nonexistent", 1);  // no `gh` to ask for a second token

  github::Settings settings;
  settings.api_base = base + "/";
  settings.web_base = base;
  settings.gh_folders = {};
  github::configure(settings);
  // If this request fails, status is 1 and the loops below do not run at all.
  int status = github::api_get("user") ? 0 : 1;  // the token is cached from here on

  // `per` is the number of items one call handles, and max_trips is the limit per item.
  auto measure = [&](const char* name, const std::function<void()>& prepare, const std::function<bool()>& call, double per,
                     double max_trips, const char* unit_of) {
    std::vector<double> trips;
    double seen = 0;
    for (int i = 0; i < calls && status == 0; ++i) {
      prepare();
      // Reset after prepare(), so only requests of the timed call count.
      requests = 0;
      auto started = Clock::now();
      if (!call()) {
        std::fprintf(stderr, "%s failed\n", name);
        status = 1;
        return;
      }
      // Dividing two durations gives a plain number: 960 ms over 40 ms is 24 trips, and over 20
      // repositories 1.2 each.
      trips.push_back(std::chrono::duration<double>(Clock::now() - started) / kLatency / per);
      // Keeps the last call's count, while the time is a median over the calls.
      seen = requests.load() / per;
    }
    if (trips.empty()) return;
    double value = median(trips);
    std::printf("%s_round_trips: %.2f round trips%s\n", name, value, unit_of);
    std::printf("%s_requests: %.1f requests%s\n", name, seen, unit_of);
    std::fflush(stdout);
    // Going over the limit only prints a warning; the exit status does not change.
    if (value > max_trips) std::fprintf(stderr, "%s: %.2f round trips is over %.1f\n", name, value, max_trips);
  };

  // The queue is written anew before each call, because a successful tick leaves it empty.
  measure("merge_queue_tick", [] {
    std::lock_guard lock(pr_watch::state_lock());
    pr_watch::PrWatchState state;
    state.queue.push_back(pr_watch::MergeQueueItem{"o/r", 1, "title", 0, "waiting", std::nullopt});
    (void)pr_watch::save_state(state);
  }, [] {
    auto queue = merge_queue::tick();
    return queue && queue->empty();
  }, 1, 4, "");

  // The call passes only if all 20 items come back; the limit of 2.2 each allows 44 trips, or 1.76
  // s.
  measure("merge_queue_inspect", [] {
    std::lock_guard lock(pr_watch::state_lock());
    pr_watch::PrWatchState state;
    for (int n = 1; n <= kItems; ++n) state.queue.push_back(pr_watch::MergeQueueItem{"o/r", static_cast<std::uint64_t>(n), "t", 0, "waiting", std::nullopt});
    (void)pr_watch::save_state(state);
  }, [] { return merge_queue::inspect({}).size() == kItems; }, kItems, 2.2, " per item");

  // Each of the 20 repositories gets the same list of 50, so a whole poll holds 1,000 rows.
  measure("pr_watch_poll", [] { fill_to_bounds(kRepos); }, [] {
    auto answer = desktop::pr_watch_poll_now();
    return answer && (*answer)["prs"].size() == kRepos * 50;
  }, kRepos, 1.2, " per repository");

  // The file step alone: one record_poll of 20 repositories x 50 keys with the file at its bounds, as the
  // previous poll left it, and once more after another writer changed it (its text read afresh).
  auto file_step = [&](const char* name, bool changed_elsewhere) {
    std::vector<double> millis;
    for (int i = 0; i < calls && status == 0; ++i) {
      fill_to_bounds(kRepos);
      // A trailing newline changes the file but not the JSON in it.
      if (changed_elsewhere) std::ofstream(pr_watch::state_path(), std::ios::app) << "\n";
      std::map<std::string, std::vector<std::string>> listed;
      for (int r = 0; r < kRepos; ++r) {
        for (int n = 1; n <= 50; ++n) listed["o/r" + std::to_string(r)].push_back(pr_watch::pr_key("o/r" + std::to_string(r), n + 3000));
      }
      // The clock starts once the 1,000 keys are built, so it covers record_poll alone.
      auto started = Clock::now();
      if (!pr_watch::record_poll(listed)) status = 1;
      millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    if (millis.empty()) return;
    double value = median(millis);
    std::printf("%s: %.1f ms\n", name, value);
    // The 50 ms limit applies only to the file as the previous save left it, not to the changed
    // one.
    if (!changed_elsewhere && value > 50) std::fprintf(stderr, "%s: %.1f ms is over 50 ms\n", name, value);
  };
  file_step("pr_watch_poll_file_step", false);
  file_step("pr_watch_poll_file_step_changed_file", true);
  if (status == 0) {
    std::printf("pr_watch_file_size: %.0f KiB\n", static_cast<double>(fs::file_size(pr_watch::state_path())) / 1024.0);
  }

  // stop() makes listen_after_bind return, without which join() would wait forever. The thread
  // must be joined before the server and the handler's captured variables go out of scope.
  server.stop();
  serving.join();
  fs::remove_all(root);
  return status;
}
