// The real program over the local cloud stand-in (scripts/local-cloud) on the private test PostgreSQL,
// each user with a display, home, data folder and account of their own: the activity statistics in the
// database, and a new release row starting the update check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "harness.h"
#include "local_cloud.h"
#include "local_identity.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Page helpers. Buttons are found by their accessible label, title or text; rows by the handle they show.
constexpr char kPageHelpers[] = R"JS(
  window.qvLabel = (b) => [b.getAttribute("aria-label"), b.getAttribute("title"), b.textContent.trim()];
  window.qvButtons = (label, root = document) =>
    [...root.querySelectorAll("button")].filter((b) => !b.disabled && qvLabel(b).includes(label));
  window.qvHas = (label, root) => qvButtons(label, root).length > 0;
  window.qvClick = (label, root) => { const b = qvButtons(label, root)[0]; if (!b) return false; b.click(); return true; };
  // The innermost element showing `text` that holds a button labelled `label`: a friend's row, a toast, a card.
  window.qvHolder = (text, label) => {
    for (const b of qvButtons(label)) {
      for (let e = b.parentElement; e && e !== document.body; e = e.parentElement) {
        if (e.textContent.includes(text)) return e;
      }
    }
    return null;
  };
  window.qvPressIn = (text, label) => { const holder = qvHolder(text, label); return holder ? qvClick(label, holder) : false; };
  window.qvFriend = (handle) => document.querySelector(`.friend-row[data-handle="${handle}"]`);
  window.qvFriendHas = (handle, label) => !!qvFriend(handle) && qvHas(label, qvFriend(handle));
  window.qvFriendPress = (handle, label) => !!qvFriend(handle) && qvClick(label, qvFriend(handle));
  window.qvField = (name) => document.querySelector(`input[aria-label="${name}"], input[placeholder="${name}"], textarea[aria-label="${name}"], textarea[placeholder="${name}"]`);
  window.qvFill = (name, value) => {
    const field = qvField(name);
    if (!field) return false;
    const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    return field.value === value;
  };
  window.qvEnter = (name) => qvField(name).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  window.qvTab = (label) => { const tab = [...document.querySelectorAll("[role=tab]")].find((t) => t.textContent.trim() === label); tab?.click(); return !!tab; };
  window.qvPanes = () => [...document.querySelectorAll('[data-visible="true"] .terminal-pane')];
  window.qvText = (cell) => (cell?.querySelector(".xterm-rows") || {}).textContent || "";
  window.qvShows = (text) => document.body.innerText.includes(text);
  window.qvCard = (name) => [...document.querySelectorAll(".workspace-card")].find((c) => c.textContent.includes(name)) || null;
)JS";

// Claude Code's transcripts in a made-up home: 1,000,500 tokens for $3.0075 at the sonnet prices.
void write_transcripts(const fs::path& home) {
  fs::create_directories(home / ".claude/projects/-work");
  std::ofstream(home / ".claude/projects/-work/session.jsonl")
      << R"({"type":"assistant","requestId":"req_1","message":{"id":"msg_1","model":"claude-sonnet-4-5","usage":{"input_tokens":1000000,"output_tokens":0}}})"
      << "\n"
      << R"({"type":"assistant","requestId":"req_2","message":{"id":"msg_2","model":"claude-sonnet-4-5","usage":{"input_tokens":0,"output_tokens":500}}})"
      << "\n";
}

class Collab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = LocalCloud::unavailable()) GTEST_SKIP() << *reason;
    cloud_.emplace(work_.path());
  }

  void TearDown() override {
    if (HasFailure() && cloud_) std::cerr << "local cloud output:\n" << cloud_->output() << "\n";
  }

  // The program of `person`, signed in with `handle` and past the tour, with the page helpers defined.
  std::unique_ptr<App> start(const Person& person, const std::string& handle, AppOptions options = {}) {
    if (options.environment.empty()) options = person.options();
    auto app = std::make_unique<App>(options);
    sign_in_at_gate(*app, cloud_->url(), cloud_->anon_key(), handle);
    app->execute(kPageHelpers);
    EXPECT_TRUE(app->wait_until("!!document.querySelector('.new-workspace-row')", 15s)) << app->screenshot(handle + "-no-cockpit");
    return app;
  }

  // A workspace on the person's repository with `agents` stand-in agents, made through the dialog.
  static void create_workspace(App& app, const fs::path& repo, int agents) {
    app.execute("localStorage.setItem('quorvane:branch-default-mode', 'current');");
    app.execute("document.querySelector('.new-workspace-row').click();");
    ASSERT_TRUE(app.wait_until("!!document.querySelector('input[aria-label=Directory]')"));
    ASSERT_TRUE(app.wait_until("(qvFill('Directory', " + Json(repo.string()).dump() +
                               "), document.querySelector('input[aria-label=Name]').placeholder === 'repo')"));
    app.execute("document.querySelector(arguments[0]).click();",
                Json::array({"[aria-label=\"" + std::to_string(agents) + (agents == 1 ? " agent" : " agents") + "\"]"}));
    app.execute("[...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Create workspace')).click();");
    ASSERT_TRUE(app.wait_until("qvPanes().length === " + std::to_string(agents) +
                                   " && qvPanes().every((c) => qvText(c).includes('claude ready'))",
                               30s))
        << app.screenshot("collab-workspace-not-created");
  }

  static std::string profile_id(const LocalCloud& cloud, const std::string& handle) {
    auto rows = cloud.query("select id::text from public.profiles where handle = $1", {handle});
    return rows.empty() ? "" : rows[0][0].value_or("");
  }

  TempDir work_;
  std::optional<LocalCloud> cloud_;
};

TEST_F(Collab, TheStatisticsOfANewWorkspaceReachTheDatabaseOnce) {
  Person ada_home(*cloud_, "ada");
  write_transcripts(ada_home.home);
  auto ada = start(ada_home, "ada");
  if (HasFatalFailure()) return;
  const std::string ada_id = profile_id(*cloud_, "ada");
  auto stats = [&] {
    auto rows = cloud_->query(
        "select workspaces_created || ' ' || agents_launched || ' ' || tokens_total || ' ' || cost_usd_micros, updated_at::text "
        "from public.user_stats where id = $1",
        {ada_id});
    return rows.empty() ? std::make_pair(std::string(), std::string())
                        : std::make_pair(rows[0][0].value_or(""), rows[0][1].value_or(""));
  };
  // The usage totals of the transcripts are pushed at sign-in.
  for (int i = 0; i < 200 && stats().first.empty(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stats().first, "0 0 1000500 3007500");

  create_workspace(*ada, ada_home.repo, 2);
  if (HasFatalFailure()) return;
  // One batch of counts, sent 15 s after the first.
  for (int i = 0; i < 300 && stats().first.starts_with("0 "); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stats().first, "1 2 1000500 3007500");

  {
    SCOPED_TRACE("a pop-out window counts nothing of its own");
    std::string popped = ada->execute("return qvPanes()[0].dataset.paneId;");
    ada->execute("document.querySelector('.terminal-pane.focused [aria-label=\"Open in New Window\"]').click();");
    ASSERT_TRUE(ada->wait_until("qvShows('⧉ popped out')")) << ada->screenshot("collab-stats-no-popout");
    ada->screenshot("collab-stats-popped-out");
    std::this_thread::sleep_for(17s);  // past the batching delay of the window that opened
    EXPECT_EQ(stats().first, "1 2 1000500 3007500");
    ok(*ada, "plugin:window|close", {{"label", "pane-" + popped}});
    ASSERT_TRUE(ada->wait_until("!qvShows('⧉ popped out')"));
  }

  {
    SCOPED_TRACE("a repeated usage push changes nothing");
    auto before = stats();
    auto days = cloud_->query("select day::text, tokens_total, cost_usd_micros from public.usage_daily where id = $1", {ada_id});
    ASSERT_EQ(days.size(), 1u);
    std::this_thread::sleep_for(1s);  // a later push has a later stamp
    ada->execute("location.reload();");
    for (int i = 0; i < 300 && stats().second == before.second; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_NE(stats().second, before.second) << "no second push came";
    EXPECT_EQ(stats().first, before.first);
    EXPECT_EQ(cloud_->query("select day::text, tokens_total, cost_usd_micros from public.usage_daily where id = $1", {ada_id}), days);
  }

}

// The build's update server address, served by the fake update server of this build.
class UpdateServer {
 public:
  UpdateServer(const fs::path& log, const std::vector<std::string>& flags) : log_(log) {
    std::string base = QUORVANE_UPDATE_BASE_URL;
    std::vector<std::string> argv{QUORVANE_FAKE_UPDATE_SERVER, "serve", "--key", QUORVANE_TEST_UPDATE_KEY, "--version",
                                  "99.0.0", "--port", base.substr(base.rfind(':') + 1)};
    argv.insert(argv.end(), flags.begin(), flags.end());
    // The update test of the other end-to-end binary may hold the address for a moment.
    for (int attempt = 0; attempt < 60; ++attempt) {
      std::ofstream(log_, std::ios::trunc).close();
      process_.emplace(argv, Environment{}, log_);
      for (int i = 0; i < 300 && !process_->wait_for(10ms); ++i) {
        if (read_file(log_).starts_with(base)) return;
      }
      process_.reset();
      std::this_thread::sleep_for(1s);
    }
    throw std::runtime_error("the update server did not start: " + read_file(log_));
  }

  bool answered(const std::string& request) const { return read_file(log_).find(request) != std::string::npos; }
  bool wait_for(const std::string& request, std::chrono::milliseconds limit) const {
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
      if (answered(request)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  fs::path log_;
  std::optional<Process> process_;
};

TEST_F(Collab, ANewReleaseRowStartsTheUpdateCheck) {
  std::string base = QUORVANE_UPDATE_BASE_URL;
  if (!base.starts_with("http://127.0.0.1:") || !fs::exists(QUORVANE_TEST_UPDATE_KEY)) {
    GTEST_SKIP() << "this build's updates do not come from a local server (scripts/test builds do)";
  }
  Person ada_home(*cloud_, "ada");
  // The update installs into the program's folder: run a copy, under a name no other test's release carries.
  TempDir installed;
  AppOptions options = ada_home.options();
  options.binary = installed.path() / "quorvane-desktop-release-feed-test";
  fs::copy_file(desktop_binary(), options.binary);
  fs::path release = work_.path() / "release";
  fs::create_directories(release);
  std::ofstream(release / options.binary.filename()) << "#!/bin/sh\nexit 0\n";
  fs::permissions(release / options.binary.filename(), fs::perms::owner_all);

  std::unique_ptr<App> ada;
  {
    UpdateServer nothing_new(work_.path() / "no-update.log", {"--no-update", "--file", (release / options.binary.filename()).string()});
    ada = start(ada_home, "ada", options);
    if (HasFatalFailure()) return;
    // The check the banner makes at start, answered with no update.
    ASSERT_TRUE(nothing_new.wait_for("GET /updates/latest.json 204", 30s));
  }
  UpdateServer newer(work_.path() / "release.log", {"--file", (release / options.binary.filename()).string()});
  // The next timed check is hours away: nothing asks until a release is announced.
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(newer.answered("/updates/latest.json"));
  cloud_->query("insert into public.releases (version) values ('99.0.0')");
  ASSERT_TRUE(newer.wait_for("GET /updates/latest.json 200", 20s)) << "the release row started no check";
  ASSERT_TRUE(ada->wait_until("document.querySelector('.qrv-update-banner')?.textContent.includes('Restart to update to v99.0.0')", 30s))
      << ada->screenshot("collab-release-no-banner");
  ada->execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  ada->screenshot("collab-release-banner");
}

}  // namespace
}  // namespace e2e
