/*
 * Runs the real queue code against a local GitHub with real repositories, so a merge is proved by
 * main moving and not by a scripted answer. Each test builds its own World, arranges branches,
 * reviews, check runs and faults through control calls, queues pull requests in pr_watch and then
 * calls tick, inspect or the poll command. Results are compared with the returned queue, the state
 * file, the request log and the repositories. Several tests depend on timing: mergeability has to
 * settle after a push, and injected latency holds a request open while something else happens.
 */
#include "desktop/github/merge_queue.h"

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "core/child_process.h"
#include "desktop/git/git_test_support.h"
#include "desktop/github/local_github_test_support.h"
#include "desktop/github/pr_watch_commands.h"

namespace merge_queue {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using pr_watch::MergeQueueItem;

const std::string kRepo = "octo/rocket";
// GitHub reports mergeability a moment after a push (the fake: 200 ms).
constexpr auto kMergeabilitySettles = 260ms;

// Trailing newlines are dropped so that output compares with bare text; a child that could not be
// run gives an empty text as well.
std::string git_out(const std::string& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", folder});
  auto outcome = core::run_child(args);
  std::string out = outcome ? outcome->out : "";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// One local GitHub with octo/rocket, the client signed in as octo, and a HOME of our own for the state file.
struct World {
  // Members are destroyed in reverse order: the server stops first, then HOME is restored, and the
  // folder both used goes last.
  pty::testing::TempDir root;
  pty::testing::ScopedEnv home{"HOME", (root.path() / "home").string()};
  github::testing::LocalGitHub github;
  explicit World(int latency_ms = 0) : github(root.path() / "github", latency_ms) {
    github.call("addAccount", Json::array({"hubot"}));
    github.call("addRepo", Json::array({kRepo, {{"files", {{"README.md", "rocket\n"}, {"a.txt", "one\n"}}}}}));
    // Writes octo's token under the same folder that HOME names, and points the client at this
    // server.
    github.connect(root.path() / "home", "octo");
  }
  fs::path state_file() const { return root.path() / "home" / ".quorvane" / "pr_watch.json"; }

  // A pull request of hubot's from branch `head` off main, with check runs on its head.
  std::uint64_t pull(const std::string& head, Json files, Json runs = Json::array()) {
    // The commit creates the branch the pull request needs, and its sha is kept because check runs
    // belong to a commit, not to a pull request.
    std::string sha = github.call("commit", Json::array({kRepo, head, files, {{"from", "main"}}}));
    Json pr = github.call("openPull", Json::array({kRepo, {{"head", head}, {"title", "Add " + head}, {"author", "hubot"}}}));
    github.call("setCheckRuns", Json::array({kRepo, sha, runs}));
    return pr["number"].get<std::uint64_t>();
  }
  void review(std::uint64_t number, const std::string& login, const std::string& state) {
    github.call("addReview", Json::array({kRepo, number, {{"login", login}, {"state", state}}}));
  }
  std::string main_sha() const { return github.call("branchSha", Json::array({kRepo, "main"})); }
  // The queue as the file holds it, read by jq.
  Json file_queue() const {
    // Reading with jq keeps pr_watch's own parser out of the comparison. A missing or unreadable
    // file gives a null value, which equals no queue.
    auto outcome = core::run_child({"jq", "-c", ".queue", state_file().string()});
    return outcome && outcome->succeeded() ? Json::parse(outcome->out) : Json();
  }
};

Json success(const std::string& name) { return {{"name", name}, {"status", "completed"}, {"conclusion", "success"}}; }
// `conclusion` is null for a run that has not completed.
Json run_of(const std::string& status, Json conclusion) { return {{"name", "ci"}, {"status", status}, {"conclusion", conclusion}}; }

// Table test of judge: each row arranges one situation at the head of the queue, runs a single
// tick and checks the head, the item behind it, the file and main.
TEST(MergeQueueTick, OneStepPerConditionOfTheStateTable) {
  World world;
  struct Row {
    const char* why;
    // Called only when the row's turn comes, after its configuration is set; returns the number to
    // queue.
    std::function<std::uint64_t(World&)> setup;
    std::optional<std::string> status;  // none: removed
    std::optional<std::string> note;
    bool auto_update = false;
  };
  // The rows share one repository, so each that opens a pull request takes a new branch name: b1,
  // b2 and so on.
  int branch = 0;
  auto next = [&] { return "b" + std::to_string(++branch); };
  // A pull request with octo's approval and the given runs, so that whatever the row adds decides
  // the outcome.
  auto approved = [&](World& w, Json runs) {
    std::uint64_t n = w.pull(next(), {{"f" + std::to_string(branch) + ".txt", "x\n"}}, std::move(runs));
    w.review(n, "octo", "APPROVED");
    return n;
  };
  // The rows roughly follow the order of judge's tests, and only the last one merges.
  std::vector<Row> rows{
      {"a pull request that does not exist (HTTP 404) leaves", [](World&) { return std::uint64_t{999}; }, std::nullopt, std::nullopt},
      {"a 503 whose message says 404 changes nothing",
       [&](World& w) {
         std::uint64_t n = approved(w, Json::array());
         // Two times, because a tick reads the pull request twice, for the details and for
         // mergeability. The "404" in the message must not count as GitHub's own 404, which would
         // remove the item.
         w.github.call("addFault", Json::array({{{"path", "/api/repos/octo/rocket/pulls/" + std::to_string(n)},
                                                 {"status", 503}, {"body", {{"message", "upstream said 404"}}}, {"times", 2}}}));
         return n;
       },
       "waiting", std::nullopt},
      {"a closed pull request leaves", [&](World& w) {
         std::uint64_t n = approved(w, Json::array());
         w.github.call("closePull", Json::array({kRepo, n}));
         return n;
       }, std::nullopt, std::nullopt},
      {"conflicts block", [&](World& w) {
         // Neither approved nor given runs: the conflict is judged before both, so its note is the
         // one expected.
         std::uint64_t n = w.pull(next(), {{"a.txt", "pr\n"}});
         // Main now changes the file the pull request changes too, which makes a real conflict.
         w.github.call("commit", Json::array({kRepo, "main", {{"a.txt", "main\n"}}}));
         // 260 ms outlasts the fake's 200 ms; an earlier tick could miss the "dirty" state and
         // give another verdict.
         std::this_thread::sleep_for(kMergeabilitySettles);
         return n;
       }, "blocked", "merge conflicts with main"},
      {"behind blocks without automatic updates", [&](World& w) {
         std::uint64_t n = approved(w, Json::array());
         // A new file on main touches nothing of the pull request, so the branch is behind but
         // free of conflicts.
         w.github.call("commit", Json::array({kRepo, "main", {{"m" + std::to_string(branch) + ".txt", "m\n"}}}));
         std::this_thread::sleep_for(kMergeabilitySettles);
         return n;
       }, "blocked", "behind main \u2014 update branch"},
      {"behind with automatic updates asks GitHub to update", [&](World& w) {
         std::uint64_t n = approved(w, Json::array());
         w.github.call("commit", Json::array({kRepo, "main", {{"m" + std::to_string(branch) + ".txt", "m\n"}}}));
         std::this_thread::sleep_for(kMergeabilitySettles);
         return n;
       }, "rebasing", "updating branch from main", true},
      {"a refused update blocks with GitHub's text", [&](World& w) {
         std::uint64_t n = approved(w, Json::array());
         w.github.call("commit", Json::array({kRepo, "main", {{"m" + std::to_string(branch) + ".txt", "m\n"}}}));
         // The path goes down to the update request, so the pull request itself still reads
         // normally and is found behind.
         w.github.call("addFault", Json::array({{{"path", "/api/repos/octo/rocket/pulls/" + std::to_string(n) + "/update-branch"},
                                                 {"status", 422}, {"body", {{"message", "merge conflict between base and head"}}}}}));
         std::this_thread::sleep_for(kMergeabilitySettles);
         return n;
       }, "blocked", "merge conflict between base and head", true},
      {"a failed check blocks", [&](World& w) { return approved(w, {success("lint"), run_of("completed", "failure")}); },
       "blocked", "checks failing"},
      {"a timed out check blocks", [&](World& w) { return approved(w, {run_of("completed", "timed_out")}); }, "blocked", "checks failing"},
      {"a cancelled check blocks", [&](World& w) { return approved(w, {run_of("completed", "cancelled")}); }, "blocked", "checks failing"},
      {"a check awaiting action blocks", [&](World& w) { return approved(w, {run_of("completed", "action_required")}); },
       "blocked", "checks failing"},
      {"a stale check blocks", [&](World& w) { return approved(w, {run_of("completed", "stale")}); }, "blocked", "checks failing"},
      {"a failure on the second page of runs blocks", [&](World& w) {
         Json runs = Json::array();
         for (int i = 0; i < 100; ++i) runs.push_back(success("c" + std::to_string(i)));
         // Number 101: with 100 runs to a page it is alone on the second, and reading just the
         // first page would find only successes.
         runs.push_back(run_of("completed", "failure"));
         return approved(w, runs);
       }, "blocked", "checks failing"},
      {"a running check waits", [&](World& w) { return approved(w, {success("lint"), run_of("in_progress", nullptr)}); },
       "checks_pending", std::nullopt},
      {"no approval blocks", [&](World& w) { return w.pull(next(), {{"n.txt", "n\n"}}, {success("ci")}); }, "blocked", "not approved"},
      {"a later change request on the next page takes the approval back", [&](World& w) {
         std::uint64_t n = approved(w, {success("ci")});
         for (int i = 0; i < 100; ++i) w.review(n, "hubot", "COMMENTED");
         // Review 102, after one approval and 100 comments. Comments do not change a reviewer's
         // standing, so octo's approval holds until this one replaces it.
         w.review(n, "octo", "CHANGES_REQUESTED");
         return n;
       }, "blocked", "not approved"},
      {"a refused merge fails with GitHub's text", [&](World& w) {
         std::uint64_t n = approved(w, {success("ci")});
         // Only the merge request is refused; every test before it passes, so the status must come
         // from GitHub's answer.
         w.github.call("addFault", Json::array({{{"path", "/api/repos/octo/rocket/pulls/" + std::to_string(n) + "/merge"},
                                                 {"status", 405}, {"body", {{"message", "Pull Request is not mergeable"}}}}}));
         return n;
       }, "failed", "Pull Request is not mergeable"},
      {"approved and green merges; neutral and skipped pass",
       [&](World& w) { return approved(w, {success("ci"), run_of("completed", "neutral"), run_of("completed", "skipped")}); },
       std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Empties the queue left by the row before; the repository and its branches live on.
    fs::remove(world.state_file());
    pr_watch::PrWatchConfig config;
    config.auto_update_branch = row.auto_update;
    ASSERT_TRUE(pr_watch::set_config(config));
    std::uint64_t number = row.setup(world);
    ASSERT_TRUE(pr_watch::queue_add(kRepo, number, "head"));
    // A second item, given an old "blocked" status and note. It must read "waiting" without a note
    // after the tick, even in the 503 row, where judge writes nothing.
    ASSERT_TRUE(pr_watch::queue_add(kRepo, 500, "behind"));
    ASSERT_TRUE(pr_watch::queue_apply_tick(kRepo, 500, pr_watch::StatusUpdate{"blocked", "old"}));
    // Read after the setup, since some rows commit to main themselves.
    std::string base_before = world.main_sha();
    auto queue = tick();
    ASSERT_TRUE(queue) << queue.error().message;
    // Both sides are parsed from text into the same JSON type, which sorts its keys, so key order
    // cannot make them differ.
    EXPECT_EQ(world.file_queue(), Json::parse(pr_watch::to_json(*queue).dump()));
    if (row.status) {
      ASSERT_EQ(queue->size(), 2u);
      // The head keeps position 0 and its title; only status and note may change.
      EXPECT_EQ((*queue)[0], (MergeQueueItem{kRepo, number, "head", 0, *row.status, row.note}));
    } else {
      // The head is gone and the other item has moved up, so its position is now 0 where it was 1.
      ASSERT_EQ(queue->size(), 1u);
    }
    // Whatever the step, the item behind the head waits.
    EXPECT_EQ(queue->back(), (MergeQueueItem{kRepo, 500, "behind", static_cast<std::uint32_t>(queue->size() - 1), "waiting", std::nullopt}));
    // The merging row is recognised by the start of its `why` text, so rewording that row means
    // changing this line too.
    bool merged = std::string(row.why).starts_with("approved and green");
    EXPECT_EQ(world.main_sha() != base_before, merged) << "only a merge moves the base";
  }
}

// Covers the gap between judging and merging: the merge request carries the head sha that was
// judged, so a push in between is refused and does not slip in with checks nobody read.
TEST(MergeQueueTick, AMergeNamesTheJudgedHeadSoANewerPushFailsAndIsJudgedAgain) {
  World world;
  std::uint64_t n = world.pull("feature", {{"f.txt", "1\n"}}, {success("ci")});
  world.review(n, "octo", "APPROVED");
  ASSERT_TRUE(pr_watch::queue_add(kRepo, n, "Add feature"));
  // The checks answer slowly; a push lands while the tick waits for them.
  world.github.call("addFault", Json::array({{{"path", "/api/repos/octo/rocket/commits/"}, {"latencyMs", 600}, {"times", 1}}}));
  std::thread push([&] {
    // 250 ms falls after the tick has read the pull request's head and before the checks answer at
    // 600 ms.
    std::this_thread::sleep_for(250ms);
    world.github.call("commit", Json::array({kRepo, "feature", {{"f.txt", "2\n"}}}));
  });
  auto failed = tick();
  push.join();
  ASSERT_TRUE(failed) << failed.error().message;
  ASSERT_EQ(failed->size(), 1u);
  // The refusal leaves the item queued, with GitHub's text as its note.
  EXPECT_EQ((*failed)[0].status, "failed");
  EXPECT_EQ((*failed)[0].note, "Head branch was modified. Review and try the merge again.");
  std::string base = world.main_sha();

  // The second tick reads the new head. Check runs were set on the first commit only, and no runs
  // are no obstacle, so the approval is enough.
  auto merged = tick();
  ASSERT_TRUE(merged);
  EXPECT_TRUE(merged->empty());
  EXPECT_NE(world.main_sha(), base);
  // The bare repository shows that the second push was merged: f.txt holds 2, not 1.
  EXPECT_EQ(git_out(world.github.bare(kRepo), {"show", "main:f.txt"}), "2");
}

// Two guards in turn: the recorded "rebasing" that stops a repeated branch update, and the
// `ticking` flag that stops a second tick. The end covers the empty queue.
TEST(MergeQueueTick, WaitsWhileItsBranchUpdateRunsAndSendsOneTickAtATime) {
  World world;
  std::uint64_t n = world.pull("slow", {{"s.txt", "s\n"}}, {success("ci")});
  world.review(n, "octo", "APPROVED");
  // Puts the branch behind main, so that the first tick has an update to ask for.
  world.github.call("commit", Json::array({kRepo, "main", {{"m.txt", "m\n"}}}));
  std::this_thread::sleep_for(kMergeabilitySettles);
  pr_watch::PrWatchConfig config;
  config.auto_update_branch = true;
  ASSERT_TRUE(pr_watch::set_config(config));
  ASSERT_TRUE(pr_watch::queue_add(kRepo, n, "Add slow"));
  EXPECT_EQ(tick().value()[0].status, "rebasing");
  // Main moves on again: still behind, and the update already asked for is left to run.
  world.github.call("commit", Json::array({kRepo, "main", {{"m2.txt", "m\n"}}}));
  std::this_thread::sleep_for(kMergeabilitySettles);
  // Forgets the first tick's update request, so the loop below sees only what the second tick
  // sent.
  world.github.call("clearLog");
  EXPECT_EQ(tick().value()[0].status, "rebasing");
  for (const std::string& request : world.github.requests()) EXPECT_EQ(request.find("update-branch"), std::string::npos) << request;

  // A tick while another waits on GitHub answers the queue and sends nothing.
  world.github.call("addFault", Json::array({{{"path", "/api/repos/octo/rocket/pulls/"}, {"latencyMs", 500}, {"times", 2}}}));
  world.github.call("clearLog");
  std::thread slow([] { (void)tick(); });
  // Long enough for the slow tick to send its two reads and well under their 500 ms, so it still
  // holds the flag.
  std::this_thread::sleep_for(150ms);
  auto second = tick();
  // Counted before the join, because the slow tick may send more requests once its reads are
  // answered.
  std::size_t seen = world.github.requests().size();
  slow.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size(), 1u);
  EXPECT_EQ(seen, 2u) << "only the first tick's two reads of the pull request";

  // Without the file there is no head, and tick returns before it reaches judge.
  fs::remove(world.state_file());
  world.github.call("clearLog");
  EXPECT_TRUE(tick().value().empty());
  EXPECT_TRUE(world.github.requests().empty()) << "an empty queue costs nothing";
}

// One row each for a pull request that is merely behind, one in conflict and one that does not
// exist, in the order they were queued.
TEST(MergeQueueInspect, RowsPerReviewerAndTheConflictsOfARealMerge) {
  World world;
  std::uint64_t clean = world.pull("clean", {{"c.txt", "c\n"}}, {success("ci"), run_of("in_progress", nullptr)});
  world.review(clean, "octo", "APPROVED");
  world.review(clean, "octo", "COMMENTED");
  world.review(clean, "hubot", "DISMISSED");
  world.review(clean, "carol", "CHANGES_REQUESTED");
  std::uint64_t dirty = world.pull("dirty", {{"a.txt", "pr\n"}, {"d.txt", "d\n"}});
  // One commit serves both: it conflicts with `dirty`, which also changes a.txt, and leaves
  // `clean` behind.
  world.github.call("commit", Json::array({kRepo, "main", {{"a.txt", "main\n"}}}));
  std::this_thread::sleep_for(kMergeabilitySettles);
  fs::path clone = world.root.path() / "clone";
  ASSERT_TRUE(core::run_child({"git", "clone", "-q", world.github.web_base() + "/" + kRepo + ".git", clone.string()}).value().succeeded());
  ASSERT_TRUE(pr_watch::queue_add(kRepo, clean, "Add clean"));
  ASSERT_TRUE(pr_watch::queue_add(kRepo, dirty, "Add dirty"));
  // No such pull request was opened, so its reads fail and the row keeps the defaults.
  ASSERT_TRUE(pr_watch::queue_add(kRepo, 404, "Gone"));

  auto rows = inspect({{kRepo, clone.string()}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].mergeable, true);
  // Being behind does not stop the row from being mergeable: the two are reported side by side.
  EXPECT_EQ(rows[0].mergeable_state, "behind");
  EXPECT_EQ(rows[0].checks.size(), 2u);
  std::vector<std::pair<std::string, std::string>> reviewers;
  for (const auto& approval : rows[0].approvals) reviewers.emplace_back(approval.author, approval.state);
  // A later comment leaves octo's approval standing; hubot's dismissed review is no standing. Reviews of one
  // second have no defined order.
  std::sort(reviewers.begin(), reviewers.end());
  EXPECT_EQ(reviewers, (std::vector<std::pair<std::string, std::string>>{{"carol", "CHANGES_REQUESTED"}, {"octo", "APPROVED"}}));
  EXPECT_EQ(rows[0].head_ref, "clean");

  EXPECT_EQ(rows[1].mergeable_state, "dirty");
  // d.txt is changed on one side only and merges by itself, so it is not listed.
  EXPECT_EQ(rows[1].conflict_files, std::vector<std::string>{"a.txt"});
  // The analysis must leave no references of its own behind in the user's clone.
  EXPECT_EQ(git_out(clone.string(), {"for-each-ref", "refs/quorvane/"}), "");

  EXPECT_EQ(rows[2].mergeable, std::nullopt);
  EXPECT_EQ(rows[2].mergeable_state, "unknown");
  EXPECT_TRUE(rows[2].checks.empty());
  EXPECT_EQ(rows[2].base_ref, "");
  // The title comes from the queue's record, so even a row without any GitHub data can be shown.
  EXPECT_EQ(rows[2].item.title, "Gone");

  // With no path for the repository the analysis is skipped, though the state is still "dirty".
  auto without_clone = inspect({});
  EXPECT_TRUE(without_clone[1].conflict_files.empty());
}

// Polls twice: the first poll sets the baseline, the second reports what has appeared since.
TEST(PrWatchPollCommand, ListsWatchedRepositoriesAndSkipsTextsThatAreNotOwnerName) {
  World world;
  world.pull("one", {{"1.txt", "1\n"}});
  // "../etc" is no owner/name because of its ".." part. "octo/missing" is well formed but was
  // never added, and must not make the whole poll fail.
  ASSERT_TRUE(pr_watch::set_config(pr_watch::PrWatchConfig{{kRepo, "../etc", "octo/missing", kRepo}}));
  world.github.call("clearLog");
  auto first = desktop::pr_watch_poll_now();
  ASSERT_TRUE(first) << first.error().message;
  // One open pull request times two mentions of the repository; the other two entries add nothing.
  EXPECT_EQ((*first)["prs"].size(), 2u) << "a repository written twice is listed twice";
  // Nothing was known before this poll, so the pull request already open is not announced as new.
  EXPECT_TRUE((*first)["fresh"].empty());
  for (const std::string& request : world.github.requests()) EXPECT_EQ(request.find(".."), std::string::npos) << request;

  std::uint64_t two = world.pull("two", {{"2.txt", "2\n"}});
  auto second = desktop::pr_watch_poll_now();
  ASSERT_TRUE(second);
  // Named once as repository#number, although its repository is watched twice.
  EXPECT_EQ((*second)["fresh"], Json::array({kRepo + "#" + std::to_string(two)}));
  // The newer pull request is listed first.
  EXPECT_EQ((*second)["prs"][0]["number"], two);
}

}  // namespace
}  // namespace merge_queue
