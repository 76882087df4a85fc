// Usage in the real program: the status-bar meters and chip drawn from the local usage endpoints, the
// transcripts and an OpenCode database in a made-up home folder; a forced refresh that meets a 429; the
// Usage Details tab; and the own statistics view reading the totals the sync pushed to the local
// identity service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "harness.h"
#include "scripts/test-services/usage-fake/usage_fake.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Both tokens are written into the sign-in files by UsageHome, expected in the requests'
// Authorization headers, and then looked for in the command answers and logs. They have to differ
// from each other, or a request carrying the wrong one would still pass.
constexpr char kClaudeToken[] = "made-up-claude-token-e2e";
constexpr char kCodexToken[] = "made-up-codex-token-e2e";

// The page is later expected to show figures derived from these: 61.5 is rounded to "62% used",
// and 1234 and 5000 minor units with exponent 2 become "$12.34 spent of $50.00". The reset time
// lies far ahead, so the session window cannot run out while the test runs.
constexpr char kClaudeReading[] = R"({"limits":[
  {"kind":"session","group":"session","percent":42,"severity":"normal","resets_at":"2099-01-01T00:00:00Z"},
  {"kind":"weekly_all","group":"weekly","percent":61.5,"severity":"warning"}],
  "spend":{"enabled":true,"percent":24.68,"used":{"amount_minor":1234,"currency":"USD","exponent":2},
           "limit":{"amount_minor":5000,"currency":"USD","exponent":2}}})";
// The 17 is what the status bar must show for this agent, and "pro" must turn up as "Pro" in the
// Usage Details tab.
constexpr char kCodexReading[] =
    R"({"plan_type":"pro","rate_limit":{"primary_window":{"used_percent":17,"reset_at":4102444800},"secondary_window":{"used_percent":88}}})";

// The made-up home that the program is pointed at. Members are initialised in the order they are
// declared, so dir has to stay first: the three paths are built from it.
struct UsageHome {
  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path bin = dir.path() / "bin";
  fs::path data = dir.path() / "data";

  // Everything is written before the program starts, since the constructor ends before the test
  // builds its App. The check in here is an EXPECT because GoogleTest's ASSERT macros return from
  // the function and cannot be used in a constructor.
  UsageHome() {
    for (const fs::path& p : {home / ".claude/projects/-work", home / ".codex", home / ".local/share/opencode", bin, data}) {
      fs::create_directories(p);
    }
    // Each unnamed stream is destroyed at the end of its statement, which flushes and closes the
    // file. The plan label "Max (20x)" that the popover must show has its source in these two plan
    // fields, as the usage answer names no plan.
    std::ofstream(home / ".claude/.credentials.json")
        << R"({"claudeAiOauth":{"accessToken":")" << kClaudeToken
        << R"(","subscriptionType":"max","rateLimitTier":"default_claude_max_20x"}})";
    // The account id must come back in the ChatGPT-Account-Id header of the Codex requests, so the
    // two strings have to be changed together.
    std::ofstream(home / ".codex/auth.json") << R"({"tokens":{"access_token":")" << kCodexToken << R"(","account_id":"acct-e2e"}})";
    // One response written twice (counted once) and one more: 1,000,000 + 500 tokens, $3 + $0.0075.
    std::string first = R"({"type":"assistant","requestId":"req_1","message":{"id":"msg_1","model":"claude-sonnet-4-5","usage":{"input_tokens":1000000,"output_tokens":0}}})";
    // The repeated line has the same request id and message id as the first, which is what marks
    // it as one response. Were it counted twice, the statistics would come to 2,000,500 tokens and
    // $6.0075.
    std::ofstream(home / ".claude/projects/-work/session.jsonl")
        << first << "\n" << first << "\n"
        << R"({"type":"assistant","requestId":"req_2","message":{"id":"msg_2","model":"claude-sonnet-4-5","usage":{"input_tokens":0,"output_tokens":500}}})"
        << "\n";
    // The chip's "$3.75" is the sum of the two session costs, 1.25 + 2.5. The table is made with
    // the sqlite3 command-line tool, which must be installed. The path stands in single quotes for
    // the shell, so it may not contain one itself.
    std::string db = (home / ".local/share/opencode/opencode.db").string();
    EXPECT_EQ(std::system(("sqlite3 '" + db + "' \"CREATE TABLE session(cost REAL, tokens_input INT, tokens_output INT, "
                           "tokens_reasoning INT, tokens_cache_read INT, tokens_cache_write INT); "
                           "INSERT INTO session VALUES (1.25, 100, 200, 0, 0, 0), (2.5, 300, 400, 0, 0, 0);\"")
                              .c_str()),
              0);
    // A browser that only follows the sign-in address to its loopback redirect.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexec node -e 'fetch(process.argv[1]).catch(() => {})' \"$1\"\n";
    // Without the execute permission the lookup on PATH would pass over this script and could go
    // on to a real xdg-open further along.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }
};

// Starts the service and returns its address and anon key. Port 0 lets the system pick a free
// port, so the address is known only from the first line the service prints. The process is stored
// in the caller's optional, which must live as long as the service is needed.
std::pair<std::string, std::string> start_identity(std::optional<Process>& process, const fs::path& folder) {
  fs::path root = fs::weakly_canonical(fs::path(__FILE__).parent_path() / ".." / "..");
  fs::path output = folder / "identity.out";
  process.emplace(std::vector<std::string>{"node", (root / "scripts/fake-identity/server.mjs").string(), "--port", "0"},
                  Environment{}, output);
  for (int i = 0; i < 200; i++) {
    std::string text = read_file(output);
    // The line is parsed once its newline is there; parsing a half-written line would throw. Up to
    // 200 reads with pauses of 50 ms give the service about ten seconds.
    if (auto end = text.find('\n'); end != std::string::npos) {
      Json line = Json::parse(text.substr(0, end));
      return {line.at("url"), line.at("anonKey")};
    }
    process->wait_for(50ms);
  }
  // A throw is used because the function returns a value, where a fatal ASSERT does not compile.
  // GoogleTest reports the exception as a failure of the test.
  throw std::runtime_error("the identity service did not start: " + read_file(output));
}

// qvSet calls the setter of the input prototype, which bypasses any value property a page
// framework has put on the element itself, and then sends the input event the page listens for.
// qvSet and qvPress throw when nothing matches, so callers first wait for the field or button.
// qvPress takes the first button whose trimmed text starts with the given words.
constexpr char kPageHelpers[] = R"JS(
  window.qvSet = (label, value) => {
    const field = document.querySelector(`input[aria-label="${label}"]`);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  };
  window.qvPress = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith(text)).click();
  window.qvText = (selector) => (document.querySelector(selector) || {}).textContent || "";
)JS";

// Builds a JavaScript condition, for example qvText(".usage-chip").includes("$3.75"). Dumping
// through Json adds the quotes and escapes. A missing element reads as an empty text, so the
// condition is false instead of throwing and can be polled before the element exists. kPageHelpers
// must have run in the page.
std::string text_has(const std::string& selector, const std::string& text) {
  return "qvText(" + Json(selector).dump() + ").includes(" + Json(text).dump() + ")";
}

// The fake endpoints get their answers before the program starts, so its first requests already
// find them. The home, the fake and the identity service are declared before the App and are
// therefore destroyed after it.
TEST(Usage, MetersRefreshDetailsAndTheOwnStatisticsInTheRealProgram) {
  UsageHome home;
  usage_fake::UsageFake fake;
  fake.stand("/api/oauth/usage", {200, kClaudeReading});
  fake.stand("/backend-api/wham/usage", {200, kCodexReading});
  std::optional<Process> identity;
  auto [url, key] = start_identity(identity, home.dir.path());

  // The made-up bin folder comes first on PATH so that its xdg-open is found, while the rest of
  // PATH still supplies node. Both usage addresses name the same fake; the request path tells the
  // two apart.
  AppOptions options{{{"HOME", home.home.string()},
                      {"SHELL", "/bin/bash"},
                      {"PATH", home.bin.string() + ":" + std::getenv("PATH")},
                      {"QUORVANE_DATA_DIR", home.data.string()},
                      {"XDG_DATA_HOME", (home.home / ".local/share").string()},
                      {"XDG_CACHE_HOME", (home.home / ".cache").string()},
                      {"QUORVANE_CLAUDE_USAGE_URL", fake.base()},
                      {"QUORVANE_CODEX_USAGE_URL", fake.base()}}};
  App app(options);
  app.execute(kPageHelpers);
  constexpr char kReachable[] = R"JS(
    const [url, done] = arguments;
    fetch(url + "/auth/v1/settings").then(() => done(true), () => done(false));
  )JS";
  // WebDriver passes the callback as the last argument. A fetch resolves for any HTTP status, so
  // false means the request itself was stopped or failed, and the test is skipped instead of
  // failed.
  if (app.execute_async(kReachable, Json::array({url})) != Json(true)) {
    GTEST_SKIP() << "this build's content policy keeps the page from reaching a loopback identity service";
  }
  const std::string fill = "qvSet('Project URL', " + Json(url).dump() + "), qvSet('Anon key', " + Json(key).dump() + ")";
  // The condition also does the filling: once the field exists, the comma expression sets both
  // fields on each poll and then yields whether Connect is enabled.
  ASSERT_TRUE(app.wait_until("!!document.querySelector('input[aria-label=\"Project URL\"]') && (" + fill +
                             ", [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Connect' && !b.disabled))"));
  app.execute("qvPress('Connect');");
  ASSERT_TRUE(app.wait_until("[...document.querySelectorAll('button')].some((b) => b.textContent.includes('Continue with Google'))"));
  app.execute("qvPress('Continue with Google');");
  // The longer limit covers a whole round trip: the program opens the sign-in address, the
  // xdg-open script starts node, and node follows the redirect back to the program.
  ASSERT_TRUE(app.wait_until("!!document.querySelector('input[aria-label=Handle]')", 30s));
  app.execute("qvSet('Handle', 'meterman'); qvPress('Claim handle');");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.new-workspace-row')", 15s));
  app.execute("qvPress('Skip');");

  // The status bar: the OpenCode chip, then the Codex and Claude meters with the endpoints' figures.
  ASSERT_TRUE(app.wait_until(text_has(".qrv-statusbar .usage-meter[data-agent=claude]", "42%") + " && " +
                             text_has(".qrv-statusbar .usage-meter[data-agent=codex]", "17%") + " && " +
                             text_has(".qrv-statusbar .usage-chip", "$3.75")))
      << app.execute("return document.querySelector('.qrv-statusbar').innerText;");
  EXPECT_EQ(app.execute("return [...document.querySelectorAll('.usage-statusbar-right > *')].map((e) => "
                        "e.querySelector('.usage-meter-label').textContent);"),
            Json::array({"opencode", "Codex usage", "Claude usage"}));
  app.screenshot("usage-status-bar");

  auto requests = fake.requests();
  // With no requests the loop below would pass without checking anything. Its else branch also
  // holds any path other than the Claude one to the Codex path, so a request to an unexpected
  // endpoint fails.
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    if (request.path == "/api/oauth/usage") {
      EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kClaudeToken);
      EXPECT_EQ(request.header("User-Agent"), "claude-code/0.7.11");
    } else {
      EXPECT_EQ(request.path, "/backend-api/wham/usage");
      EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kCodexToken);
      EXPECT_EQ(request.header("ChatGPT-Account-Id"), "acct-e2e");
    }
  }

  // The Claude popover lists every limit and the credits.
  app.execute("document.querySelector('.qrv-statusbar .usage-meter[data-agent=claude]').click();");
  ASSERT_TRUE(app.wait_until(text_has(".usage-popover", "$12.34 spent of $50.00")))
      << app.execute("return qvText('.usage-popover');");
  for (const char* text : {"Max (20x)", "Current session", "42% used", "All models", "62% used", "Usage credits"}) {
    EXPECT_TRUE(app.execute("return " + text_has(".usage-popover", text) + ";").get<bool>()) << text;
  }
  app.screenshot("usage-claude-popover");

  // Refresh sends a request although the reading is fresh. A 429 answers the last reading as it was; a
  // rejected sign-in fails, and the panel keeps the reading with the error after its age.
  const auto refresh_meets = [&](usage_fake::Answer answer) {
    // The count is taken before the click, so the index "before" is the first new request: with 2
    // requests logged, the wait ends at 3 and at(2) is read. The answer is queued before the click
    // for the same reason, so that the request meets it.
    const std::size_t before = fake.requests().size();
    fake.push(std::move(answer));
    app.execute("document.querySelector('.usage-popover .usage-refresh').click();");
    for (int i = 0; i < 200 && fake.requests().size() == before; i++) std::this_thread::sleep_for(50ms);
    ASSERT_GT(fake.requests().size(), before);
    EXPECT_EQ(fake.requests().at(before).path, "/api/oauth/usage");
    // The button being enabled again marks the end of the refresh; the popover's text is checked
    // after that.
    EXPECT_TRUE(app.wait_until("!document.querySelector('.usage-popover .usage-refresh').disabled"));
  };
  refresh_meets({429, "{}"});
  // The dot separates the reading's age from an error, as the check after the 401 shows, so its
  // absence means that the 429 put no error in the panel.
  EXPECT_TRUE(app.execute("return " + text_has(".usage-popover", "42% used") + " && !" +
                          text_has(".usage-popover", "·") + ";")
                  .get<bool>())
      << app.execute("return qvText('.usage-popover');");
  refresh_meets({401, "{}"});
  ASSERT_TRUE(app.wait_until(text_has(".usage-popover", "Updated just now · Claude Code session expired.")))
      << app.execute("return qvText('.usage-popover');");
  EXPECT_TRUE(app.execute("return " + text_has(".usage-popover", "42% used") + ";").get<bool>());
  app.screenshot("usage-refresh-failed");
  app.execute("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));");

  // No answer the page gets holds a token.
  for (const char* cmd : {"claude_usage", "codex_usage"}) {
    // The whole answer is dumped to text, so a token would be found in any field, error texts
    // included.
    std::string answer = app.invoke(cmd, {{"force", true}}).dump();
    EXPECT_EQ(answer.find(kClaudeToken), std::string::npos) << answer;
    EXPECT_EQ(answer.find(kCodexToken), std::string::npos) << answer;
  }

  // Nor does the program's log or its standard error.
  for (const fs::path& log : {home.data / "desktop.log", app.driver_log()}) {
    std::string text = read_file(log);
    EXPECT_EQ(text.find(kClaudeToken), std::string::npos) << log;
    EXPECT_EQ(text.find(kCodexToken), std::string::npos) << log;
  }

  // Usage Details: both panels and the OpenCode totals.
  app.execute("document.querySelector('button[aria-label=Settings]').click();");
  ASSERT_TRUE(app.wait_until("[...document.querySelectorAll('[role=tab]')].some((t) => t.textContent === 'Usage Details')"));
  app.execute("[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent === 'Usage Details').click();");
  ASSERT_TRUE(app.wait_until(text_has(".usage-settings", "Claude usage limits") + " && " +
                             text_has(".usage-settings", "Codex usage limits") + " && " +
                             text_has(".usage-settings", "Total model tokens") + " && " +
                             text_has(".usage-settings", "$12.34 spent of $50.00") + " && " +
                             text_has(".usage-settings", "Pro")))
      << app.execute("return qvText('.usage-settings');");
  EXPECT_TRUE(app.execute("return " + text_has(".usage-settings", "$3.75") + ";").get<bool>())
      << app.execute("return qvText('.usage-settings');");
  app.screenshot("usage-details");
  app.execute("document.querySelector('.qrv-dialog-close').click();");
  ASSERT_TRUE(app.wait_until("!document.querySelector('.usage-settings')"));

  // The profile footer opens the statistics: the transcript totals the sync pushed come back from the service.
  app.execute("document.querySelector('button[aria-label=\"Your usage stats\"]').click();");
  // The totals of the made-up transcript are 1,000,500 tokens, shown as "1M", and $3.0075, rounded
  // to "$3.01". The handle is the one claimed during sign-in.
  ASSERT_TRUE(app.wait_until(text_has(".stats-dialog", "@meterman") + " && " + text_has(".stats-band", "1M") + " && " +
                             text_has(".stats-band", "$3.01") + " && " +
                             text_has(".stats-chart", "Your daily usage will chart here")))
      << app.execute("return qvText('.stats-dialog');");
  EXPECT_TRUE(app.execute("return " + text_has(".stats-dialog", "this is you") + ";").get<bool>());
  app.screenshot("usage-own-statistics");
}

}  // namespace
}  // namespace e2e
