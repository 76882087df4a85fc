#include "desktop/github/github_prs.h"

#include <atomic>

#include "desktop/git/git_test_support.h"
#include "desktop/github/github_test_support.h"

namespace github {
namespace {

using testing::Answer;
using testing::Client;
using testing::FakeGitHub;

Json rows(int count) {
  Json list = Json::array();
  for (int i = 1; i <= count; ++i) {
    list.push_back(Json{{"number", i}, {"title", "t" + std::to_string(i)}, {"user", {{"login", "ann"}}}, {"state", "open"},
                        {"updated_at", "2026-01-01T00:00:00Z"}, {"head", {{"ref", "b" + std::to_string(i)}}}});
  }
  return list;
}

// A fake with one signed-in account whose token is in the token file.
struct World {
  FakeGitHub fake;
  Client client{fake};
  World() {
    fake.account("tok", "ann");
    client.token_file("tok");
  }
};

TEST(GitHubPrs, OriginAddressesToOwnerAndName) {
  FakeGitHub fake;
  Client client(fake);
  Settings github_com = settings();
  github_com.web_base = "https://github.com";
  configure(github_com);
  std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"git@github.com:o/r.git", "o/r"},
      {"git@github.com:o/r", "o/r"},
      {"https://github.com/o/r.git", "o/r"},
      {"https://github.com/o/r\n", "o/r"},
      {"ssh://git@github.com/o/r.git", "o/r"},
      {"https://x-access-token:ghp_secret@github.com/o/r.git", "o/r"},
      {"https://user@github.com/o/r", "o/r"},
      {"https://gitlab.com/o/r.git", std::nullopt},
      {"http://github.com/o/r", std::nullopt},
      {"ssh://git@github.com:22/o/r", std::nullopt},
      {"me@github.com:o/r", std::nullopt},
      {"https://github.com/o", std::nullopt},
      {"https://github.com/o/", std::nullopt},
      {"https://github.com//r", std::nullopt},
      {"https://github.com/o/r/extra", "o/r/extra"},
  };
  for (const auto& [remote, expected] : cases) {
    EXPECT_EQ(owner_repo_from_remote(remote), expected) << remote;
  }
}

TEST(GitHubPrs, TheFolderQueries) {
  FakeGitHub fake;
  Client client(fake);
  git::testing::Repo repo;
  repo.commit("a.txt", "a\n", "first");
  EXPECT_FALSE(owner_repo_from_git(repo.str())) << "no origin";
  EXPECT_FALSE(repo_web_url(repo.str()));
  git::testing::run(repo.path(), {"remote", "add", "origin", "git@127.0.0.1:acme/rocket.git"});
  EXPECT_EQ(owner_repo_from_git(repo.str()), "acme/rocket");
  EXPECT_EQ(repo_web_url(repo.str()), fake.base() + "/acme/rocket");
  EXPECT_EQ(current_git_branch(repo.str()), "main");
  git::testing::run(repo.path(), {"checkout", "-q", "--detach"});
  EXPECT_FALSE(current_git_branch(repo.str())) << "a detached head";
  auto failed = workspace_prs((repo.path() / "missing").string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Could not resolve GitHub repo from git remote");
}

TEST(GitHubPrs, OpenPullRequestsAndTheirMapping) {
  World world;
  world.fake.on("GET repos/o/r/pulls?state=open&sort=updated&direction=desc&per_page=50", Answer{200, rows(60).dump()});
  auto prs = repo_prs("o/r");
  ASSERT_TRUE(prs) << prs.error().message;
  ASSERT_EQ(prs->size(), 50u);
  EXPECT_EQ(to_json(prs->front()).dump(),
            R"({"number":1,"title":"t1","author":"ann","repo":"o/r","state":"open","body":null,"updated_at":"2026-01-01T00:00:00Z","head_ref":"b1"})");

  world.fake.on("GET repos/o/s/pulls?state=open&sort=updated&direction=desc&per_page=50",
                Answer{200, R"([{"number":-3,"title":7,"state":null,"body":"text"}])"});
  auto odd = repo_prs("o/s");
  ASSERT_TRUE(odd);
  EXPECT_EQ(to_json(odd->front()).dump(),
            R"({"number":0,"title":"","author":"","repo":"o/s","state":"","body":"text","updated_at":"","head_ref":""})");

  world.fake.on("GET repos/o/t/pulls?state=open&sort=updated&direction=desc&per_page=50", Answer{200, "{}"});
  EXPECT_EQ(repo_prs("o/t").error().message, "Unexpected API response");

  // A name that could change the request path is refused before anything is sent.
  world.fake.clear_log();
  for (const char* text : {"o/../x", "../r", "o", "o/r?x=1", "o/r/pulls", "./r", "o/r#1"}) {
    std::string bad = text;
    auto refused = pr_details(bad, 1);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message, "invalid GitHub repository name: '" + bad + "'");
  }
  EXPECT_TRUE(world.fake.log().empty());
}

TEST(GitHubPrs, DetailsChecksAndReviews) {
  World world;
  const std::string sha = "0123456789abcdef0123456789abcdef01234567";
  world.fake.on("GET repos/o/r/pulls/5", Answer{200, Json{{"head", {{"sha", sha}, {"ref", "feat"}}}, {"base", {{"ref", "main"}}}}.dump()});
  world.fake.on("GET repos/o/r/commits/" + sha + "/check-runs?per_page=100&page=1", Answer{500, "{}"});
  auto review = [](std::string who, std::string state, std::string body) {
    return Json{{"user", {{"login", who}}}, {"state", state}, {"body", body}, {"submitted_at", "2026-01-02T00:00:00Z"}};
  };
  struct Case {
    std::string name;
    Json reviews;
    bool approved;
    std::vector<std::string> approved_by;
    std::size_t listed;  // reviews with text
  };
  std::vector<Case> cases = {
      {"an approval without text counts but is not listed", Json::array({review("bob", "APPROVED", ""), review("cy", "COMMENTED", "nit")}),
       true, {"bob"}, 1},
      {"a later change request withdraws the approval", Json::array({review("bob", "APPROVED", ""), review("bob", "CHANGES_REQUESTED", "no")}),
       false, {}, 1},
      {"a later comment leaves it standing", Json::array({review("bob", "APPROVED", "ok"), review("bob", "COMMENTED", "also")}), true, {"bob"}, 2},
      {"a dismissal withdraws it", Json::array({review("bob", "APPROVED", ""), review("bob", "DISMISSED", "")}), false, {}, 0},
      {"another reviewer's approval stands", Json::array({review("bob", "CHANGES_REQUESTED", "x"), review("ann", "APPROVED", "")}), true, {"ann"}, 1},
      {"case matters", Json::array({review("bob", "approved", "")}), false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.fake.on("GET repos/o/r/pulls/5/reviews?per_page=100&page=1", Answer{200, c.reviews.dump()});
    auto details = pr_details("o/r", 5);
    ASSERT_TRUE(details) << details.error().message;
    EXPECT_EQ(details->approved, c.approved);
    EXPECT_EQ(details->approved_by, c.approved_by);
    EXPECT_EQ(details->reviews.size(), c.listed);
    EXPECT_TRUE(details->checks.empty()) << "a failed check-runs read gives no checks";
    EXPECT_EQ(details->head_ref, "feat");
    EXPECT_EQ(details->base_ref, "main");
    EXPECT_EQ(details->state, "open") << "a missing state reads as open";
  }
  world.fake.on("GET repos/o/r/commits/" + sha + "/check-runs?per_page=100&page=1",
                Answer{200, R"({"check_runs":[{"name":"ci","status":"completed","conclusion":"success","html_url":"https://x/1"},{"name":"lint","status":"queued"}]})"});
  auto details = pr_details("o/r", 5);
  ASSERT_TRUE(details);
  EXPECT_EQ(to_json(*details)["checks"].dump(),
            R"([{"name":"ci","status":"completed","conclusion":"success","html_url":"https://x/1"},{"name":"lint","status":"queued","conclusion":null,"html_url":null}])");

  // A head without a commit id sends no check-runs request.
  world.fake.on("GET repos/o/r/pulls/6", Answer{200, R"({"head":{"ref":"x"},"merged":true,"state":"closed"})"});
  world.fake.clear_log();
  auto no_sha = pr_details("o/r", 6);
  ASSERT_TRUE(no_sha);
  EXPECT_TRUE(no_sha->merged);
  EXPECT_EQ(no_sha->state, "closed");
  EXPECT_TRUE(world.fake.log_of("GET repos/o/r/commits").empty());
  world.fake.on("GET repos/o/r/pulls/7", Answer{404, "{}"});
  EXPECT_EQ(pr_details("o/r", 7).error().message, "GitHub API error 404 Not Found");
}

TEST(GitHubPrs, WritesSendTheirBodiesByteForByte) {
  World world;
  world.fake.on("POST repos/o/r/pulls/3/reviews", Answer{200, R"({"id":1})"});
  world.fake.on("PUT repos/o/r/pulls/3/merge", Answer{200, R"({"merged":true})"});
  world.fake.on("PUT repos/o/r/pulls/3/update-branch", Answer{202, R"({"message":"Updating pull request branch."})"});
  ASSERT_TRUE(approve_pr("o/r", 3, std::nullopt));
  ASSERT_TRUE(approve_pr("o/r", 3, "looks good"));
  ASSERT_TRUE(merge_pr("o/r", 3, "squash"));
  ASSERT_TRUE(update_pr_branch("o/r", 3));
  auto reviews = world.fake.log_of("POST repos/o/r/pulls/3/reviews");
  ASSERT_EQ(reviews.size(), 2u);
  EXPECT_EQ(reviews[0].body, R"({"body":"","event":"APPROVE"})");
  EXPECT_EQ(reviews[1].body, R"({"body":"looks good","event":"APPROVE"})");
  EXPECT_EQ(world.fake.log_of("PUT repos/o/r/pulls/3/merge").front().body, R"({"merge_method":"squash"})");
  EXPECT_EQ(world.fake.log_of("PUT repos/o/r/pulls/3/update-branch").front().body, "{}");
  world.fake.on("PUT repos/o/r/pulls/4/merge", Answer{405, R"({"message":"Pull Request is not mergeable"})"});
  EXPECT_EQ(merge_pr("o/r", 4, "squash").error().message, "Pull Request is not mergeable");

  world.fake.on("GET repos/o/r/pulls/3", Answer{406, "{}"});
  EXPECT_EQ(pr_diff("o/r", 3).error().message, "diff is too large to load here");
}

TEST(GitHubPrs, SearchRowsAndMutualFollows) {
  World world;
  world.fake.on("GET search/issues?q=is:pr+is:open+author:@me&sort=updated&per_page=20",
                Answer{200, R"({"items":[{"number":1,"repository_url":"https://api.github.com/repos/o/r","head":{"ref":"x"}},{"number":2,"repository_url":"norepo"},{"number":3}]})"});
  auto mine = my_open_prs();
  ASSERT_TRUE(mine) << mine.error().message;
  ASSERT_EQ(mine->size(), 3u);
  EXPECT_EQ((*mine)[0].repo, "o/r");
  EXPECT_EQ((*mine)[0].head_ref, "");
  EXPECT_EQ((*mine)[1].repo, "unknown/unknown");
  EXPECT_EQ((*mine)[2].repo, "unknown/unknown");

  struct Case {
    int followers;
    std::size_t follower_pages;
    std::size_t friends;
  };
  for (const Case& c : {Case{250, 3, 250}, Case{350, 3, 300}}) {
    SCOPED_TRACE(c.followers);
    World fresh;
    auto people = [](int from, int count) {
      Json list = Json::array();
      for (int i = from; i < from + count; ++i) list.push_back(Json{{"login", "u" + std::to_string(1000 + i)}});
      return list;
    };
    for (int page = 1; page <= 4; ++page) {
      int from = (page - 1) * 100;
      int count = std::max(0, std::min(100, c.followers - from));
      fresh.fake.on("GET user/followers?page=" + std::to_string(page) + "&per_page=100", Answer{200, people(from, count).dump()});
      fresh.fake.on("GET user/following?page=" + std::to_string(page) + "&per_page=100", Answer{200, people(from, count).dump()});
    }
    for (int i = 0; i < c.followers; ++i) {
      fresh.fake.on("GET users/u" + std::to_string(1000 + i), Answer{200, R"({"avatar_url":"a"})"});
    }
    auto friends = list_mutual_follows();
    ASSERT_TRUE(friends) << friends.error().message;
    EXPECT_EQ(fresh.fake.log_of("GET user/followers").size(), c.follower_pages);
    EXPECT_EQ(friends->size(), c.friends);
    EXPECT_EQ(friends->front().login, "u1000");
    EXPECT_EQ(friends->front().avatar_url, "a");
  }
}

}  // namespace
}  // namespace github
