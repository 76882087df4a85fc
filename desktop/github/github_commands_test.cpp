/*
 * Sends commands by name through a real dispatcher to a fake GitHub and a temporary git
 * repository, and compares the JSON that the page would receive. The fixture registers the
 * commands, and `call` blocks until the answer is in, so the steps of the test run strictly in
 * order.
 */
#include "desktop/github/github_commands.h"

#include "desktop/dispatch/dispatch_test_support.h"
#include "desktop/git/git_test_support.h"
#include "desktop/github/github_test_support.h"

namespace desktop {
namespace {

using github::testing::Answer;
using github::testing::Client;
using github::testing::FakeGitHub;
using testing::RecordingResponder;

class GitHubCommands : public ::testing::Test {
 protected:
  GitHubCommands() : runtime_(2, 2), state_(std::make_shared<AppState>()) { register_github_commands(registry_); }

  // The responder is shared because the answer may arrive on another thread. Waiting before the
  // return also keeps the local dispatcher alive until then.
  std::shared_ptr<RecordingResponder> call(const std::string& name, Json args) {
    auto responder = std::make_shared<RecordingResponder>();
    Dispatcher dispatcher(registry_, runtime_, state_);
    EXPECT_TRUE(dispatcher.dispatch(platform::Invocation{name, std::move(args), "main", nullptr, responder, {}})) << name;
    responder->wait();
    return responder;
  }
  // A JSON string is dumped with its quotes, so a value can never look like the "error: " form.
  // Needs a finished call: without a value, `error` is read unchecked.
  std::string answer(const std::shared_ptr<RecordingResponder>& r) { return r->value ? r->value->dump() : "error: " + *r->error; }

  CommandRegistry registry_;
  Runtime runtime_;
  std::shared_ptr<AppState> state_;
};

TEST_F(GitHubCommands, ThePageCallsReachGitHubOffTheCallingThread) {
  FakeGitHub fake;
  Client client(fake);
  git::testing::Repo repo;  // its HOME is now the one in force
  github::testing::write_file(repo.home() / ".quorvane" / "github_token", "tok", 0600);
  fake.account("tok", "ann");
  repo.commit("a.txt", "a\n", "first");
  // The remote uses the fake's own address, so the client takes it for its GitHub host and derives
  // `o/r` from the path.
  git::testing::run(repo.path(), {"remote", "add", "origin", fake.base() + "/o/r.git"});
  // The query is part of the route, so a change in sorting or page size makes this test fail.
  fake.on("GET repos/o/r/pulls?state=open&sort=updated&direction=desc&per_page=50",
          Answer{200, R"([{"number":3,"title":"t","user":{"login":"bob"},"head":{"ref":"x"}}])"});
  fake.on("POST repos/o/r/pulls/3/reviews", Answer{200, "{}"});

  // A call that starts `gh` answers from the blocking pool, never from the thread that dispatched it.
  auto has = call("has_github_token", Json::object());
  EXPECT_EQ(answer(has), "true");
  EXPECT_NE(has->thread, std::this_thread::get_id());

  EXPECT_EQ(answer(call("github_check", Json::object())), R"({"connected":true,"user":"ann","avatar_url":"https://avatars.example/ann"})");
  // The fake leaves out state, body and update time: the missing texts become "", while the body
  // stays null.
  EXPECT_EQ(answer(call("github_workspace_prs", Json{{"repoPath", repo.str()}})),
            R"([{"number":3,"title":"t","author":"bob","repo":"o/r","state":"","body":null,"updated_at":"","head_ref":"x"}])");
  EXPECT_EQ(answer(call("github_repo_web_url", Json{{"repoPath", repo.str()}})), "\"" + fake.base() + "/o/r\"");
  EXPECT_EQ(answer(call("github_approve_pr", Json{{"repo", "o/r"}, {"number", 3}, {"body", nullptr}})), "null");
  EXPECT_EQ(fake.log_of("POST repos/o/r/pulls/3/reviews").front().body, R"({"body":"","event":"APPROVE"})");
  // `rfind` from position 0 tests for a prefix.
  EXPECT_EQ(answer(call("github_pr_details", Json{{"ownerRepo", "o/r"}})).rfind("error: ", 0), 0u) << "number is required";

  // Comes last, since it removes the token that the calls above depend on.
  EXPECT_EQ(answer(call("github_disconnect", Json::object())), "null");
  EXPECT_EQ(answer(call("github_check", Json::object())), R"({"connected":false,"user":null,"avatar_url":null})");
  EXPECT_EQ(answer(call("github_workspace_prs", Json{{"repoPath", repo.str()}})), "error: Not connected to GitHub");
}

}  // namespace
}  // namespace desktop
