// The merge queue from the real program against the local GitHub of scripts/fake-github: queued pull
// requests show in the status bar and on the queue page, the approved green head merges by itself (the
// fake's main moves), the next ones block with their reasons, and one closed on GitHub leaves with a
// notice that says so, never "Merged".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>
#include <sys/stat.h>

#include "harness.h"
#include "local_identity.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kRepoRoot = fs::path(__FILE__).parent_path().parent_path().parent_path();

struct Fake {
  std::optional<Process> process;
  std::string web_base, api_base, token;
  Json call(const std::string& name, Json args) const {
    httplib::Client client(web_base);
    auto answer = client.Post("/_control", Json{{"call", name}, {"args", std::move(args)}}.dump(), "application/json");
    return answer && answer->status == 200 ? Json::parse(answer->body)["result"] : Json();
  }
};

void start(Fake& fake, const fs::path& folder) {
  fs::path output = folder / "github.out";
  fake.process.emplace(std::vector<std::string>{"node", (kRepoRoot / "scripts/fake-github/server.mjs").string(), "--port", "0",
                                                "--seed", "--root", (folder / "github").string()},
                       Environment{}, output);
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = read_file(output);
    if (auto end = text.find('\n'); end != std::string::npos) {
      Json line = Json::parse(text.substr(0, end));
      fake.web_base = line.at("webBase");
      fake.api_base = line.at("apiBase");
      fake.token = line.at("token");
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  FAIL() << "the local GitHub did not start: " << read_file(output);
}

std::string main_of(const Fake& fake) { return fake.call("branchSha", Json::array({"octo/rocket", "main"})).get<std::string>(); }

TEST(MergeQueue, QueuedPullRequestsMergeInOrderBlockWithAReasonAndLeaveWhenClosed) {
  TempDir folder;
  Fake github;
  start(github, folder.path());
  if (HasFatalFailure()) return;
  fs::path home = folder.path() / "home";
  fs::create_directories(home / ".quorvane");
  std::ofstream(home / ".quorvane" / "github_token") << github.token;
  ::chmod((home / ".quorvane" / "github_token").c_str(), 0600);
  // #1 is green; approved by hubot it may merge. #2 has a failing build; #3 waits on its lint.
  github.call("addReview", Json::array({"octo/rocket", 1, {{"login", "hubot"}, {"state", "APPROVED"}}}));
  // Queued before the program starts, as a previous session would have left it.
  Json queue = Json::array();
  for (int n : {1, 2, 3}) {
    queue.push_back({{"repo", "octo/rocket"}, {"number", n}, {"title", "Add " + std::to_string(n)}, {"position", n - 1},
                     {"status", "waiting"}, {"note", nullptr}});
  }
  std::ofstream(home / ".quorvane" / "pr_watch.json") << Json{{"queue", queue}}.dump(2);
  std::string before = main_of(github);

  fs::create_directories(folder.path() / "identity");
  LocalIdentity identity(folder.path() / "identity");
  App app({Environment{{"HOME", home.string()},
                       {"PATH", identity.bin().string() + ":" + std::getenv("PATH")},
                       {"QUORVANE_DATA_DIR", (folder.path() / "data").string()},
                       {"QUORVANE_GITHUB_API_BASE", github.api_base},
                       {"QUORVANE_GITHUB_WEB_BASE", github.web_base},
                       {"QUORVANE_PR_WATCH_PERIOD_MS", "1500"}}});
  if (!identity.reachable_from(app)) GTEST_SKIP() << "this build's content policy keeps the page from a loopback identity service";
  identity.sign_in(app, "queuetester");
  if (HasFatalFailure()) return;

  // The head merges by itself: the fake's main moves and the page says so.
  const std::string notes = "JSON.parse(localStorage.getItem('quorvane:notifications') || '[]').map((n) => n.text)";
  ASSERT_TRUE(app.wait_until(notes + ".includes('Merged octo/rocket#1 — Add 1')", 60s)) << app.screenshot("queue-no-merge");
  EXPECT_NE(main_of(github), before);
  // The next head is blocked, with its reason in the status bar and a notice.
  ASSERT_TRUE(app.wait_until(notes + ".some((t) => t.startsWith('Merge blocked for octo/rocket#2'))", 30s)) << app.screenshot("queue-no-block");
  ASSERT_TRUE(app.wait_until("(document.querySelector('.mq-indicator')?.textContent || '').startsWith('⇥ 2 · ')", 30s));
  app.screenshot("merge-queue-blocked");

  // The queue page from the status bar; #2 taken out there.
  app.execute("document.querySelector('.mq-indicator').click();");
  ASSERT_TRUE(app.wait_until("document.querySelectorAll('.mq-card').length === 2", 30s)) << app.screenshot("queue-no-cards");
  app.screenshot("merge-queue-page");
  app.execute("[...document.querySelectorAll('.mq-card[data-pr=\"octo/rocket#2\"] button')].find((b) => b.textContent.includes('remove')).click();");
  // #3 branched before #1 landed: behind main now.
  ASSERT_TRUE(app.wait_until("(document.querySelector('.mq-indicator')?.textContent || '') === '⇥ 1 · behind main — update branch'", 30s))
      << app.screenshot("queue-no-behind");

  // #3, closed on GitHub while it waits, leaves with that reason and is never called merged.
  github.call("closePull", Json::array({"octo/rocket", 3}));
  ASSERT_TRUE(app.wait_until(notes + ".includes('Dropped octo/rocket#3 from the merge queue — closed without merging')", 30s))
      << app.screenshot("queue-no-drop");
  EXPECT_EQ(app.execute("return " + notes + ".some((t) => t.startsWith('Merged octo/rocket#3'))"), Json(false));
  EXPECT_TRUE(app.wait_until("!document.querySelector('.mq-indicator')"));
  app.screenshot("merge-queue-empty");
}

}  // namespace
}  // namespace e2e
