#include "desktop/github/github_client.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/log.h"
#include "desktop/github/github_test_support.h"

namespace github {
namespace {

using testing::Answer;
using testing::Client;
using testing::FakeGitHub;

// One entry per request in the order sent, so a comparison catches a wrong order as well as a
// token tried twice.
std::vector<std::string> tokens_of(const std::vector<testing::Seen>& seen) {
  std::vector<std::string> tokens;
  for (const auto& request : seen) tokens.push_back(request.token);
  return tokens;
}

// Binary mode and no trimming: a stray line end in a token file must show up in the comparison. A
// file that cannot be opened reads as an empty string.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Which tokens a read tries, in order, and what it answers, for the sources and answers of each case.
TEST(GitHubClient, TokenFallbackAndErrorTexts) {
  // Rows fill these members by position, so a new member belongs at the end or every row has to
  // change.
  struct Case {
    std::string name;
    std::optional<std::string> file;   // token file text
    std::optional<std::string> gh;     // `gh auth token` output
    // Only its presence and its use in `revoke` count: the token that gets cached is the file's,
    // so a row must give both the same text.
    std::optional<std::string> cache;  // a token that worked before (its account is then revoked when "revoked")
    bool revoke_cache = false;
    std::string path = "repos/o/r";
    // A `{}` in a row builds an Answer from that type's own defaults; this initializer serves only
    // a row that ends before it.
    Answer answer{200, R"({"ok":true})"};
    std::vector<std::string> tried;
    // "*" accepts any failure text, used where the wording depends on the JSON parser.
    std::string error;  // empty: success
    // Left empty, the cache is not checked at all; it does not claim that the cache is empty.
    std::optional<std::string> cached_after;
  };
  // In the revoked row the cached `tok-old` is refused, the file's equal `tok-old` is passed over
  // and `tok-gh` answers, hence two tries. The set in an Answer names the logins that may see the
  // path; the logins here are `user-<token>`, so "someone-else" and "nobody" match none and the
  // read ends in a 404.
  std::vector<Case> cases = {
      {"no token anywhere", {}, {}, {}, false, "repos/o/r", {}, {}, "Not connected to GitHub", {}},
      {"a blank file adds no candidate", " \n\t\n", {}, {}, false, "repos/o/r", {}, {}, "Not connected to GitHub", {}},
      {"the file's token is used without its line end", "tok-file\n", {}, {}, false, "repos/o/r", {}, {"tok-file"}, "", "tok-file"},
      {"revoked cache: the file's equal token is skipped, gh's works", "tok-old", "tok-gh", "tok-old", true, "repos/o/r", {},
       {"tok-old", "tok-gh"}, "", "tok-gh"},
      {"a private repository no token sees", "tok-file", "tok-gh", {}, false, "repos/o/r",
       Answer{200, "{}", {}, std::set<std::string>{"someone-else"}}, {"tok-file", "tok-gh"}, "GitHub API error 404 Not Found", {}},
      {"a server error keeps the cached token and tries nothing else", "tok-file", "tok-gh", "tok-file", false, "repos/o/r",
       Answer{500, "{}"}, {"tok-file"}, "GitHub API error 500 Internal Server Error", "tok-file"},
      {"402 is no access failure", "tok-file", "tok-gh", {}, false, "repos/o/r", Answer{402, "{}"}, {"tok-file"},
       "GitHub API error 402 Payment Required", {}},
      {"a code without a phrase", "tok-file", {}, {}, false, "repos/o/r", Answer{599, "{}"}, {"tok-file"},
       "GitHub API error 599 <unknown status code>", {}},
      {"the same token from file and gh is tried once", "tok-same", "tok-same", {}, false, "repos/o/r",
       Answer{200, "{}", {}, std::set<std::string>{"nobody"}}, {"tok-same"}, "GitHub API error 404 Not Found", {}},
      {"a body that is not JSON", "tok-file", {}, {}, false, "repos/o/r", Answer{200, "not json"}, {"tok-file"}, "*", {}},
      {"a token with a blank inside is refused", "tok file", {}, {}, false, "repos/o/r", {}, {}, "Not connected to GitHub", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each row, so that no route, revocation or log entry of one row reaches the
    // next.
    FakeGitHub fake;
    Client client(fake);
    // All four tokens are known accounts, so a refusal stems from the row's own answer or
    // revocation and not from an unknown token.
    for (const char* token : {"tok-file", "tok-gh", "tok-old", "tok-same"}) fake.account(token, std::string("user-") + token);
    fake.on("GET " + c.path, c.answer);
    if (c.file) client.token_file(*c.file);
    if (c.gh) client.gh_prints(*c.gh);
    // The cache is filled by a successful request, which is why the token file must already be in
    // place. Revoking first would make this request fail or leave `gh`'s token cached instead.
    if (c.cache) {
      ASSERT_TRUE(api_get("user"));  // caches the file's token
      if (c.revoke_cache) fake.revoke(*c.cache);
      fake.clear_log();
    }
    auto result = api_get(c.path);
    // Filtering by path keeps requests for `user` out of the comparison. In rows without a usable
    // token the list is empty: the failure comes before anything is sent.
    EXPECT_EQ(tokens_of(fake.log_of("GET " + c.path)), c.tried);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().message;
    } else {
      ASSERT_FALSE(result);
      if (c.error != "*") {
        EXPECT_EQ(result.error().message, c.error);
      }
    }
    // A second request shows what is cached, as the cached token goes first. After the revoked
    // row, a client without a cache would send `tok-old` and then `tok-gh`; a log holding `tok-gh`
    // alone proves that the cache moved on.
    if (c.cached_after) {
      fake.clear_log();
      (void)api_get("user");
      EXPECT_EQ(tokens_of(fake.log()), std::vector<std::string>{*c.cached_after}) << "the cache holds the token that worked";
    }
  }
}

// Both accounts are valid throughout, so a write repeated under the second one would show in the
// log.
TEST(GitHubClient, WritesAndTextReads) {
  FakeGitHub fake;
  Client client(fake);
  fake.account("tok-file", "ann");
  fake.account("tok-gh", "bob");
  client.token_file("tok-file");
  client.gh_prints("tok-gh");
  // The `message` of GitHub's JSON becomes the error text of a failed write. Where it is empty, as
  // in the next answer, the status line takes its place.
  fake.on("POST repos/o/r/a", Answer{422, R"({"message":"Pull Request is not mergeable"})"});
  fake.on("POST repos/o/r/b", Answer{422, R"({"message":""})"});
  fake.on("POST repos/o/r/c", Answer{204, ""});
  fake.on("POST repos/o/r/d", Answer{403, R"({"message":"Resource not accessible by integration"})"});
  fake.on("GET repos/o/r/pulls/1", Answer{406, R"({"message":"too large"})"});
  fake.on("GET repos/o/r/pulls/2", Answer{200, "diff --git a/x b/x\n"});

  auto a = api_send("POST", "repos/o/r/a", Json::object());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message, "Pull Request is not mergeable");
  auto b = api_send("POST", "repos/o/r/b", Json::object());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "GitHub API error 422 Unprocessable Entity");
  // The JSON library reads a list of pairs that start with a string as an object, so this sends
  // {"x":1} and not an array. The 204 has no body, which counts as success with a null value.
  auto c = api_send("POST", "repos/o/r/c", Json{{"x", 1}});
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_TRUE(c->is_null());
  EXPECT_EQ(fake.log_of("POST repos/o/r/c").front().body, R"({"x":1})");

  // A refused write names the refusal and is not retried with the other account's token.
  auto d = api_send("POST", "repos/o/r/d", Json::object());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "Resource not accessible by integration");
  // A read would treat such a 403 as a reason to try `tok-gh`. A write must not, or it would be
  // made in the name of an account the user does not see.
  EXPECT_EQ(tokens_of(fake.log_of("POST repos/o/r/d")), std::vector<std::string>{"tok-file"});

  // For a text read a 406 gets the client's own wording; GitHub's "too large" message is not
  // passed on.
  auto too_large = api_get_text("repos/o/r/pulls/1", "application/vnd.github.v3.diff");
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message, "diff is too large to load here");
  EXPECT_EQ(fake.log_of("GET repos/o/r/pulls/1").size(), 1u) << "a 406 tries no other token";
  auto diff = api_get_text("repos/o/r/pulls/2", "application/vnd.github.v3.diff");
  ASSERT_TRUE(diff);
  EXPECT_EQ(*diff, "diff --git a/x b/x\n");
  // The caller's media type must arrive unchanged, because it is what makes GitHub send a diff in
  // place of JSON.
  EXPECT_EQ(fake.log_of("GET repos/o/r/pulls/2").front().accept, "application/vnd.github.v3.diff");
}

// The first request caches `tok-file`, so the limited one starts from a token known to work.
TEST(GitHubClient, ARateLimitIsNoAuthFailureAndHoldsRequestsUntilTheReset) {
  FakeGitHub fake;
  Client client(fake);
  fake.account("tok-file", "ann");
  fake.account("tok-gh", "bob");
  client.token_file("tok-file");
  client.gh_prints("tok-gh");
  ASSERT_TRUE(api_get("user"));
  // The remaining count of 0 sets this 403 apart from a refused access. The reset is in Unix
  // seconds: 4102444800 is a whole number of days, so the time of day in the error text is
  // 00:00:00, and it lies far enough ahead for the limit to hold during the test.
  fake.on("GET repos/o/r", Answer{403, R"({"message":"API rate limit exceeded"})",
                                  {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "4102444800"}}});
  auto limited = api_get("repos/o/r");
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message, "GitHub rate limit reached; try again after 00:00:00 UTC");
  EXPECT_EQ(tokens_of(fake.log_of("GET repos/o/r")), std::vector<std::string>{"tok-file"}) << "no other token is tried";
  fake.clear_log();
  // Asks for another path than the limited one: the hold covers the whole client, not a single
  // address.
  EXPECT_FALSE(api_get("user"));
  EXPECT_TRUE(fake.log().empty()) << "nothing is sent before the reset";
  // Drops the remembered limit and the cached token together, so the next request has to find its
  // token in the file again.
  reset_state_for_tests();
  ASSERT_TRUE(api_get("user"));
  EXPECT_EQ(tokens_of(fake.log()), std::vector<std::string>{"tok-file"}) << "the file's token still works";
}

TEST(GitHubClient, GhStandInsAndTheirFolders) {
  struct Case {
    std::string name;
    std::string on_path;   // script of the gh on PATH, empty: none there
    std::string in_first;  // script of the gh in the first extra folder
    std::optional<std::string> expected;
  };
  // Placed in the extra folder for every row, so a row that expects nothing proves that this `gh`
  // was not asked.
  const std::string good = "echo tok-folder";
  // A `gh` found on the path settles the matter even when it fails; the folders count only when
  // the path has none. The octal 377 is byte 0xFF, which cannot occur in UTF-8. The sleep of 30 s
  // lies far beyond the 3 s allowed below, so the hanging row passes only if the wait is cut
  // short.
  std::vector<Case> cases = {
      {"a token", "echo '  tok-path  '", good, "tok-path"},
      {"not signed in: the folders are not tried", "exit 1", good, std::nullopt},
      {"output that is not UTF-8", "printf 'tok\\377\\n'", good, std::nullopt},
      {"a hang is killed at the limit", "sleep 30", good, std::nullopt},
      {"none on the path: the folder's", "", good, "tok-folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGitHub fake;
    Client client(fake);
    // An empty script would still be a `gh` on the path and end the search there, so no file is
    // written for that row.
    if (!c.on_path.empty()) Client::gh_script(client.bin(), c.on_path);
    Client::gh_script(client.gh_folders()[0], c.in_first);
    auto started = std::chrono::steady_clock::now();
    auto tokens = candidate_tokens();
    // The bound is below the default `gh_timeout` of 5 s, so the hanging row needs a shorter limit
    // in the settings.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(tokens, c.expected ? std::vector<std::string>{*c.expected} : std::vector<std::string>{});
    EXPECT_EQ(has_token(), c.expected.has_value());
  }
}

TEST(GitHubClient, TheTokenFileIsKeptPrivate) {
  FakeGitHub fake;
  Client client(fake);
  fake.account("tok-new", "ann");

  // An old world-readable file is replaced by one only its owner may read, holding only the new token.
  client.token_file("old-token-longer-than-the-new-one", 0644);
  // Blanks and line ends around a pasted token are dropped before it is stored. The old text is
  // longer than the new, so overwriting it without truncation would leave a tail that the read
  // below catches.
  ASSERT_TRUE(store_pat("  tok-new \n"));
  // The `struct` keyword is needed because a function of the same name hides the type.
  struct stat info {};
  ASSERT_EQ(::stat(client.token_path().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read(client.token_path()), "tok-new");
  ASSERT_TRUE(api_get("user"));

  // A token with a byte outside visible ASCII would inject header lines: refused, the file kept.
  auto refused = store_pat("tok\r\nX-Evil: 1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(read(client.token_path()), "tok-new");

  // A link in place of the file is not followed when reading.
  ASSERT_TRUE(disconnect());
  EXPECT_FALSE(std::filesystem::exists(client.token_path()));
  EXPECT_TRUE(disconnect()) << "disconnecting without a file succeeds";
  // The target holds a well-formed token, so an empty candidate list can be put down to the link.
  testing::write_file(client.home() / "elsewhere", "tok-new");
  std::filesystem::create_symlink(client.home() / "elsewhere", client.token_path());
  EXPECT_TRUE(candidate_tokens().empty());
  // Writing replaces the link instead of writing through it.
  ASSERT_TRUE(write_token("tok-two"));
  // `read` follows links, so both checks are needed: had the token been written through the link,
  // both paths would read "tok-two".
  EXPECT_EQ(read(client.home() / "elsewhere"), "tok-new");
  EXPECT_EQ(read(client.token_path()), "tok-two");
}

TEST(GitHubClient, WithoutAHomeNoTokenFileIsReadOrWritten) {
  FakeGitHub fake;
  Client client(fake);
  // Declared after `client`, so it is in force only once the client is set up, and it is destroyed
  // first.
  pty::testing::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(token_file());
  EXPECT_FALSE(write_token("tok"));
  EXPECT_TRUE(candidate_tokens().empty());
}

TEST(GitHubClient, StatusAndTheTokenNeverReachTheLog) {
  FakeGitHub fake;
  Client client(fake);
  pty::testing::TempDir logs;
  core::LogSettings log_settings;
  // The most detailed level, so that a token logged at any level would be found.
  log_settings.filter = *core::LogFilter::parse("trace");
  ASSERT_TRUE(core::install_file_logger(logs.path() / "desktop.log", log_settings));

  Json disconnected = check_status();
  // The ordered JSON type keeps keys in the order of insertion, which makes comparing the dumped
  // text reliable.
  EXPECT_EQ(disconnected.dump(), R"({"connected":false,"user":null,"avatar_url":null})");
  fake.account("tok-secret-1234", "ann");
  client.token_file("tok-secret-1234\n");
  fake.on("GET repos/o/r", Answer{500, "{}"});
  EXPECT_EQ(check_status().dump(), R"({"connected":true,"user":"ann","avatar_url":"https://avatars.example/ann"})");
  auto failed = api_get("repos/o/r");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.find("tok-secret"), std::string::npos);
  // Lines still in the logger's buffer would be missing from the file, and the search for the
  // token could then pass without having seen them.
  spdlog::default_logger()->flush();
  std::string text = read(logs.path() / "desktop.log");
  // Without this check an empty log would satisfy the next one.
  EXPECT_NE(text.find("repos/o/r"), std::string::npos) << "the requests were logged";
  EXPECT_EQ(text.find("tok-secret"), std::string::npos);
}

}  // namespace
}  // namespace github
