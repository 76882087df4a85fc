/*
 * Runs workspace_checks against scripted GitHub answers and a git repository built for the test,
 * then compares its JSON or error text and looks at the requests it made. World supplies the token
 * file, the remote and the branch feat/x, and each test scripts the answers it needs. A merged
 * pull request is reported by a task that may still be running when workspace_checks returns, so
 * Recorder stands at the receiving end and settle waits for it. Where both are used, Recorder is
 * declared before World and so outlives it.
 */
#include <condition_variable>
#include <mutex>

#include "desktop/git/git_test_support.h"
#include "desktop/github/github_prs.h"
#include "desktop/github/github_test_support.h"

namespace github {
namespace {

using testing::Answer;
using testing::Client;
using testing::FakeGitHub;

const std::string kSha = "89abcdef0123456789abcdef0123456789abcdef";
// The slash of feat/x is percent-encoded in the query value, while the colon after the owner stays
// plain.
const std::string kList = "GET repos/o/r/pulls?head=o:feat%2Fx&state=open";

// Keeps what the merged-outcome task hands over, in place of the graph.
struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<kg::OutcomeReq> seen;
  Recorder() {
    // The callback captures this, so the destructor has to unset it before the members it writes
    // to are gone.
    set_outcome_recorder([this](const kg::OutcomeReq& request) {
      std::lock_guard guard(lock);
      seen.push_back(request);
      changed.notify_all();
    });
  }
  ~Recorder() { set_outcome_recorder(nullptr); }
  // Waits for `expected` records (at most `patience`), then a little more for strays; answers all of them.
  std::vector<kg::OutcomeReq> settle(std::size_t expected, std::chrono::milliseconds patience = std::chrono::seconds(3)) {
    // The lock is dropped for the sleep so that a late callback can still append, then retaken for
    // the copy. With one record in, settle(2, 300 ms) waits out its patience and returns that one
    // after about 400 ms.
    std::unique_lock guard(lock);
    changed.wait_for(guard, patience, [&] { return seen.size() >= expected; });
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    guard.lock();
    return seen;
  }
};

struct World {
  // The client is built from the fake, so the fake must be declared first: members are initialised
  // in declaration order and destroyed in reverse.
  FakeGitHub fake;
  Client client{fake};
  git::testing::Repo repo;
  // The repository's HOME (with its git identity) is the one in force, so the token file goes there.
  std::filesystem::path token_path() const { return repo.home() / ".quorvane" / "github_token"; }
  World() {
    fake.account("tok", "ann");
    testing::write_file(token_path(), "tok", 0600);
    // The detached-head case depends on this commit, since git cannot detach HEAD while the branch
    // has none.
    repo.commit("a.txt", "a\n", "first");
    git::testing::run(repo.path(), {"remote", "add", "origin", "git@127.0.0.1:o/r.git"});
    git::testing::run(repo.path(), {"checkout", "-q", "-b", "feat/x"});
  }
  void list(Json entries) { fake.on(kList, Answer{200, entries.dump()}); }
};

// The update replaces whole top-level members: a title in extra takes the place of "Add x" and
// leaves number 12 alone, but a head in extra would have to bring both sha and ref.
Json entry(Json extra = Json::object()) {
  Json row = {{"number", 12}, {"title", "Add x"}, {"html_url", "https://github.example/o/r/pull/12"}, {"head", {{"sha", kSha}, {"ref", "feat/x"}}}};
  row.update(extra);
  return row;
}

TEST(GitHubWorkspaceChecks, WhatTheFolderAndGitHubAnswer) {
  struct Case {
    std::string name;
    std::function<void(World&)> arrange;
    std::string expected;  // JSON, or "error: " + text
    std::vector<std::string> requests;  // request prefixes that must have been made, in order
  };
  const std::string checks_path = "GET repos/o/r/commits/" + kSha + "/check-runs?per_page=30";
  std::vector<Case> cases = {
      {"no pull request for the branch", [](World& w) { w.list(Json::array()); }, "null", {kList}},
      {"a list that is no array", [](World& w) { w.list(Json::object()); }, "null", {kList}},
      {"details and checks",
       [&](World& w) {
         w.list(Json::array({entry()}));
         w.fake.on("GET repos/o/r/pulls/12",
                   Answer{200, entry({{"state", "open"}, {"user", {{"login", "bob"}}}, {"base", {{"ref", "main"}}}, {"commits", 3},
                                      {"additions", 10}, {"deletions", 2}}).dump()});
         w.fake.on(checks_path, Answer{200, R"({"check_runs":[{"name":"ci","status":"in_progress"}]})"});
       },
       R"({"pr_number":12,"pr_title":"Add x","pr_url":"https://github.example/o/r/pull/12","pr_state":"open","pr_author":"bob","base_ref":"main","head_ref":"feat/x","commits":3,"additions":10,"deletions":2,"checks":[{"name":"ci","status":"in_progress","conclusion":null,"html_url":null}],"owner_repo":"o/r"})",
       {kList}},
      {"failed details: the list entry, state open",
       [](World& w) { w.list(Json::array({entry()})); },
       R"({"pr_number":12,"pr_title":"Add x","pr_url":"https://github.example/o/r/pull/12","pr_state":"open","pr_author":"","base_ref":"","head_ref":"feat/x","commits":0,"additions":0,"deletions":0,"checks":[],"owner_repo":"o/r"})",
       {kList}},
      {"no head commit: no check-runs request",
       [](World& w) { w.list(Json::array({Json{{"number", 4}}})); },
       R"({"pr_number":4,"pr_title":"","pr_url":"","pr_state":"open","pr_author":"","base_ref":"","head_ref":"","commits":0,"additions":0,"deletions":0,"checks":[],"owner_repo":"o/r"})",
       {kList}},
      {"a detached head fails before any request",
       [](World& w) { git::testing::run(w.repo.path(), {"checkout", "-q", "--detach"}); },
       "error: Could not resolve current git branch", {}},
      {"an origin elsewhere fails before the branch is read",
       [](World& w) { git::testing::run(w.repo.path(), {"remote", "set-url", "origin", "https://gitlab.com/o/r.git"}); },
       "error: Could not resolve GitHub repo from git remote", {}},
      {"no token", [](World& w) { std::filesystem::remove(w.token_path()); }, "error: Not connected to GitHub", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new World for each case keeps one case's scripted answers, changed remote or removed token
    // file out of the next.
    World world;
    c.arrange(world);
    // Cleared after the arranging, so that the log holds just what workspace_checks sends.
    world.fake.clear_log();
    auto answer = workspace_checks(world.repo.str());
    // Compared as text, so the order of the members and the explicit nulls are part of what is
    // checked.
    EXPECT_EQ(answer ? answer->dump() : "error: " + answer.error().message, c.expected);
    auto log = world.fake.log();
    // An empty list demands that nothing was sent. Otherwise the first logged request, as method,
    // space and target, must equal the first entry.
    if (c.requests.empty()) {
      EXPECT_TRUE(log.empty());
    } else {
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.front().method + " " + log.front().target, c.requests.front());
    }
    if (c.name.starts_with("no head")) {
      EXPECT_TRUE(world.fake.log_of("GET repos/o/r/commits").empty());
    }
  }
}

TEST(GitHubWorkspaceChecks, AMergedPullRequestIsRecordedOnce) {
  Recorder recorder;
  World world;
  Json files = Json::array();
  // These 100 rows have a name and the one added after the loop has none, so 101 rows must give
  // 100 changed files.
  for (int i = 0; i < 100; ++i) files.push_back(Json{{"filename", "f" + std::to_string(i)}});
  files.push_back(Json{{"status", "no name"}});
  world.fake.on("GET repos/o/r/pulls/12/files?per_page=100", Answer{200, files.dump()});
  world.list(Json::array({entry()}));
  // The details carry an empty title while the list entry says "Add x". The record must hold the
  // empty string, which shows that the details win and that empty is not turned into an absent
  // title.
  world.fake.on("GET repos/o/r/pulls/12", Answer{200, entry({{"merged", true}, {"title", ""}}).dump()});
  ASSERT_TRUE(workspace_checks(world.repo.str()));
  auto seen = recorder.settle(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, "merged_pr");
  EXPECT_EQ(seen[0].ref_id, "https://github.example/o/r/pull/12");
  EXPECT_EQ(seen[0].title, std::optional<std::string>(""));
  EXPECT_FALSE(seen[0].workspace);
  EXPECT_EQ(seen[0].changed_files.size(), 100u);

  // Not merged, or no "merged" member: nothing.
  world.fake.on("GET repos/o/r/pulls/12", Answer{200, entry({{"merged", false}}).dump()});
  ASSERT_TRUE(workspace_checks(world.repo.str()));
  // Asking for two records makes settle wait the full 300 ms for one that must not come; the one
  // left is from the first call.
  EXPECT_EQ(recorder.settle(2, std::chrono::milliseconds(300)).size(), 1u);
}

TEST(GitHubWorkspaceChecks, APullRequestThatLeavesTheOpenListIsReadOnceMore) {
  Recorder recorder;
  World world;
  // The first call has to see the pull request as open, because that is what the second call
  // follows up when the open list comes back empty.
  world.fake.on("GET repos/o/r/pulls/12", Answer{200, entry({{"state", "open"}}).dump()});
  world.list(Json::array({entry()}));
  ASSERT_TRUE(workspace_checks(world.repo.str()));

  // Merged on GitHub: gone from the open list. One read of the pull request learns it.
  world.fake.on("GET repos/o/r/pulls/12", Answer{200, entry({{"state", "closed"}, {"merged", true}}).dump()});
  world.list(Json::array());
  world.fake.clear_log();
  auto gone = workspace_checks(world.repo.str());
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->is_null());
  // Waiting for the record before counting requests ensures that the task's own request for the
  // files is already in the log.
  auto seen = recorder.settle(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, std::optional<std::string>("Add x"));
  EXPECT_EQ(world.fake.log_of("GET repos/o/r/pulls/12").size(), 2u) << "the read, and the outcome task's files";
  world.fake.clear_log();
  // The third call finds the same empty list, but the merge is already known, so it neither reads
  // the pull request again nor records it twice.
  ASSERT_TRUE(workspace_checks(world.repo.str()));
  EXPECT_TRUE(world.fake.log_of("GET repos/o/r/pulls/12").empty()) << "read once only";
  EXPECT_EQ(recorder.settle(2, std::chrono::milliseconds(300)).size(), 1u);
}

}  // namespace
}  // namespace github
