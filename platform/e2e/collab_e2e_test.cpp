// Working together in two real programs over the local cloud stand-in (scripts/local-cloud) on the
// private test PostgreSQL, each user with a display, home, data folder and account of their own: friends
// and presence, watching a friend's pane, handing over a task, co-piloting; organisations and teams
// reaching the knowledge graph; the activity statistics in the database and a friend's view of them; and
// a new release row starting the update check.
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
  window.qvPanes = () => [...document.querySelectorAll('[data-visible="true"] .terminal-pane[data-pane-id]')];
  window.qvText = (cell) => (cell?.querySelector(".xterm-rows") || {}).textContent || "";
  window.qvShows = (text) => document.body.innerText.includes(text);
  // The notices of the bell's list, opened for the look.
  window.qvNoticed = (text) => {
    if (!document.querySelector(".qrv-bell-popover")) document.querySelector(".qrv-bell-badge")?.click();
    return (document.querySelector(".qrv-bell-popover")?.innerText || "").includes(text);
  };
  window.qvCloseNotices = () => document.querySelector(".qrv-bell-popover") && document.querySelector(".qrv-bell-badge").click();
  window.qvCard = (name) => [...document.querySelectorAll(".workspace-card")].find((c) => c.textContent.includes(name)) || null;
)JS";

// Claude Code's transcripts in a made-up home: 1,000,500 tokens for $3.0075 at the sonnet prices.
void write_transcripts(const fs::path& home) {
  // Each record carries one kind of token, so the sums are easy to check by hand: 1,000,000 input
  // tokens at $3 a million make $3.00, and 500 output tokens at $15 a million make $0.0075. The
  // statistics tests expect these figures as 1000500 tokens and 3007500 millionths of a dollar, so
  // a change here must be carried over to them.
  fs::create_directories(home / ".claude/projects/-work");
  // The two records differ in both request id and message id, so they stand as two separate
  // answers. The stream is a temporary that closes at the end of the statement, which leaves the
  // file complete before a caller starts the program.
  std::ofstream(home / ".claude/projects/-work/session.jsonl")
      << R"({"type":"assistant","requestId":"req_1","message":{"id":"msg_1","model":"claude-sonnet-4-5","usage":{"input_tokens":1000000,"output_tokens":0}}})"
      << "\n"
      << R"({"type":"assistant","requestId":"req_2","message":{"id":"msg_2","model":"claude-sonnet-4-5","usage":{"input_tokens":0,"output_tokens":500}}})"
      << "\n";
}

// Fixture that gives each test a cloud of its own under a fresh temporary folder, so rows and
// accounts from one test cannot show up in another. The tests create Person objects on that cloud
// and pass them to start().
class Collab : public ::testing::Test {
 protected:
  // The cloud is built here and not as a plain member because its requirements must be checked
  // first. A skip at this point keeps the test body from running and leaves cloud_ empty.
  void SetUp() override {
    if (auto reason = LocalCloud::unavailable()) GTEST_SKIP() << *reason;
    cloud_.emplace(work_.path());
  }

  // googletest calls this after a skipped SetUp too, hence the check that cloud_ holds a value.
  // The output is printed just for failed tests.
  void TearDown() override {
    if (HasFailure() && cloud_) std::cerr << "local cloud output:\n" << cloud_->output() << "\n";
  }

  // The program of `person`, signed in with `handle` and past the tour, with the page helpers defined.
  std::unique_ptr<App> start(const Person& person, const std::string& handle, AppOptions options = {}) {
    // Empty environment means "no options given", and then the whole struct is replaced, binary
    // included. A caller with its own settings should therefore begin from person.options() and
    // change that, as the graph and release tests do.
    if (options.environment.empty()) options = person.options();
    auto app = std::make_unique<App>(options);
    sign_in_at_gate(*app, cloud_->url(), cloud_->anon_key(), handle);
    // The helpers live on the page's window object, so a reload drops them. Code that reloads the
    // page must define them again before it calls any of them.
    app->execute(kPageHelpers);
    // The ASSERT macros need a function returning void, so a missing cockpit is recorded as a
    // non-fatal failure and the program is returned all the same.
    EXPECT_TRUE(app->wait_until("!!document.querySelector('.new-workspace-row')", 15s)) << app->screenshot(handle + "-no-cockpit");
    return app;
  }

  // A workspace on the person's repository with `agents` stand-in agents, made through the dialog.
  static void create_workspace(App& app, const fs::path& repo, int agents) {
    // Stored before the click below, so that the value is in place by the time the dialog opens.
    app.execute("localStorage.setItem('quorvane:branch-default-mode', 'current');");
    app.execute("document.querySelector('.new-workspace-row').click();");
    ASSERT_TRUE(app.wait_until("!!document.querySelector('input[aria-label=Directory]')"));
    // The comma expression fills the field again on every poll and gives back just the placeholder
    // test. A name placeholder of 'repo' shows that the dialog has taken in the path, which ties
    // this helper to a repository folder called repo.
    ASSERT_TRUE(app.wait_until("(qvFill('Directory', " + Json(repo.string()).dump() +
                               "), document.querySelector('input[aria-label=Name]').placeholder === 'repo')"));
    // The label changes with the count: 1 looks for "1 agent" and 2 for "2 agents". Passing the
    // selector as a script argument spares another layer of quoting.
    app.execute("document.querySelector(arguments[0]).click();",
                Json::array({"[aria-label=\"" + std::to_string(agents) + (agents == 1 ? " agent" : " agents") + "\"]"}));
    app.execute("[...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Create workspace')).click();");
    // The length test has to stand beside every(), which is true for an empty list and would pass
    // before a pane exists. Waiting for 'claude ready' in each pane means that callers can type
    // straight away.
    ASSERT_TRUE(app.wait_until("qvPanes().length === " + std::to_string(agents) +
                                   " && qvPanes().every((c) => qvText(c).includes('claude ready'))",
                               30s))
        << app.screenshot("collab-workspace-not-created");
  }

  // Gives an empty string when no profile has this handle, so a caller has to wait until the
  // account exists.
  static std::string profile_id(const LocalCloud& cloud, const std::string& handle) {
    auto rows = cloud.query("select id::text from public.profiles where handle = $1", {handle});
    return rows.empty() ? "" : rows[0][0].value_or("");
  }

  // Makes the two accounts friends in the database, as if one had asked and the other accepted.
  void befriend(const std::string& requester, const std::string& addressee) {
    // Both accounts need their profile rows by now, because an unknown handle would put an empty
    // id into the insert. The request and its acceptance in the interface are bypassed; the first
    // test covers those.
    cloud_->query("insert into public.friendships (requester, addressee, status, responded_at) values ($1, $2, 'accepted', now())",
                  {profile_id(*cloud_, requester), profile_id(*cloud_, addressee)});
  }

  // Declared before cloud_ because members are destroyed in reverse order: the cloud goes first
  // and the folder it works in afterwards.
  TempDir work_;
  std::optional<LocalCloud> cloud_;
};

// Returns a script expression and runs nothing itself, so callers can join several with && or put
// "return" in front. It looks at every visible pane, a friend's included. The rows' text is run
// together without line breaks, so a phrase that wraps at the pane's edge is still found.
std::string terminal_shows(const std::string& text) {
  return "qvPanes().some((c) => qvText(c).includes(" + Json(text).dump() + "))";
}

// Picks the pane that holds the terminal `pane_selector` names, as a press on it does, and types `text`
// and Enter into it.
void type_into(App& app, const std::string& pane_selector, const std::string& text) {
  // Kept as an expression that is looked up afresh at each use, so a pane the page has drawn again
  // in the meantime is still found.
  const std::string cell = "document.querySelector(" + Json(pane_selector).dump() + ").closest('[data-pane-id]')";
  app.execute(cell + ".dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));");
  ASSERT_TRUE(app.wait_until(cell + ".classList.contains('focused')")) << app.screenshot("collab-pane-not-picked");
  // Focus is requested again on every poll, and the wait ends once the active element lies inside
  // the wanted pane. A single call could be undone by a redraw that follows the press.
  ASSERT_TRUE(app.wait_until("(document.querySelector(" + Json(pane_selector + " .xterm-helper-textarea").dump() +
                             ").focus(), document.activeElement?.closest(" + Json(pane_selector).dump() + ") != null)"));
  // From here real key presses go through the X display, so both the window and the terminal
  // inside it must hold the focus first. As each user has a display of their own, the keys cannot
  // land in the other program.
  xdotool(app.display(), {"windowfocus", "--sync", app.window_id()});
  xdotool(app.display(), {"type", "--delay", "20", text});
  xdotool(app.display(), {"key", "Return"});
}

// An empty string means that no pane is visible.
std::string first_pane(App& app) { return app.execute("return qvPanes()[0]?.dataset.paneId || '';"); }

// The blocks build on one another and cannot be reordered: the friendship made in the first is
// what allows watching, sending a task and co-piloting in the later ones.
TEST_F(Collab, FriendsWatchATaskAndCoPilotAcrossTwoPrograms) {
  Person ada_home(*cloud_, "ada"), brook_home(*cloud_, "brook");
  auto ada = start(ada_home, "ada");
  auto brook = start(brook_home, "brook");
  // A fatal assertion inside a helper leaves just that helper, so the test has to look for one
  // itself before it goes on.
  if (HasFatalFailure()) return;
  create_workspace(*ada, ada_home.repo, 1);
  create_workspace(*brook, brook_home.repo, 1);
  if (HasFatalFailure()) return;
  // Taken while this is the sole pane. The id keeps naming it for send_input later, whatever the
  // page shows by then.
  std::string ada_pane = first_pane(*ada);

  {
    SCOPED_TRACE("a friend request by handle, accepted live; both online with their agents");
    ASSERT_TRUE(ada->execute("return qvTab('Friends');").get<bool>());
    ASSERT_TRUE(ada->wait_until("qvClick('Add friend')"));
    ASSERT_TRUE(ada->wait_until("qvFill('Handle, or email to invite', 'brook')"));
    ada->execute("qvClick('Send request or invite');");
    ASSERT_TRUE(ada->wait_until("qvShows('request sent')")) << ada->screenshot("collab-request-not-sent");
    ada->screenshot("collab-1-request-sent");

    ASSERT_TRUE(brook->execute("return qvTab('Friends');").get<bool>());
    // The request has to travel through the cloud to the other program, without a reload, hence
    // the longer limit than for steps within one page.
    ASSERT_TRUE(brook->wait_until("qvShows('wants to connect') && qvHas('Accept request')", 30s))
        << brook->screenshot("collab-request-not-received");
    brook->screenshot("collab-1-request-received");
    brook->execute("qvFriendPress('ada', 'Accept request');");

    // Presence: each sees the other online with one agent.
    ASSERT_TRUE(ada->wait_until("qvShows('1 of 1 online') && qvFriendHas('brook', 'View their agents') && qvShows('1 agent shared')", 30s))
        << ada->execute("return document.body.innerText;") << ada->screenshot("collab-1-ada-no-presence");
    ASSERT_TRUE(brook->wait_until("qvShows('1 of 1 online') && qvFriendHas('ada', 'View their agents') && qvShows('1 agent shared')", 30s))
        << brook->execute("return document.body.innerText;") << brook->screenshot("collab-1-brook-no-presence");
    ada->screenshot("collab-1-ada-friends-online");
    brook->screenshot("collab-1-brook-friends-online");
    // With a single friendship in this database, the first row is the one just accepted.
    EXPECT_EQ(cloud_->query("select status from public.friendships").at(0).at(0), "accepted");
  }

  {
    SCOPED_TRACE("brook watches ada's pane live; brook's typing never reaches it");
    // Asking is not enough to see anything: the viewer opens after ada answers the toast with
    // 'Share live'.
    brook->execute("qvFriendPress('ada', 'View their agents');");
    ASSERT_TRUE(ada->wait_until("qvShows('wants to watch your terminal') && qvHas('Share live')", 30s))
        << ada->screenshot("collab-2-no-observe-toast");
    ada->screenshot("collab-2-observe-toast");
    ada->execute("qvClick('Share live');");
    // The badge's exact text matters, since a co-pilot pane uses the same element with 'SHARED'.
    // The first half of the condition guards the second against a badge that is not there yet.
    ASSERT_TRUE(brook->wait_until("!!document.querySelector('[data-visible=true] .remote-pane .remote-pane-badge') && "
                                  "document.querySelector('[data-visible=true] .remote-pane .remote-pane-badge').textContent.trim() === 'LIVE'",
                                  30s))
        << brook->screenshot("collab-2-no-viewer");
    // The owner's new output streams to the viewer.
    ok(*ada, "send_input", {{"paneId", ada_pane}, {"data", "bGl2ZSBmcm9tIGFkYQ=="}});  // "live from ada"
    ok(*ada, "send_input", {{"paneId", ada_pane}, {"data", "DQ=="}});
    // The agent answers a line with "got:" and the line, so this text proves the whole path: the
    // input reached the agent, and its reply was streamed to the viewer.
    ASSERT_TRUE(brook->wait_until("qvText(document.querySelector('[data-visible=true] .remote-pane')).includes('got:live from ada')", 20s))
        << brook->execute("return qvText(document.querySelector('[data-visible=true] .remote-pane'));") << brook->screenshot("collab-2-no-stream");
    brook->screenshot("collab-2-watching-live");
    // That something does not arrive cannot be waited for directly, so ada's own "after" is sent
    // behind it as a marker. Had the keys leaked without their Enter, the agent would have read
    // "sneakyafter" and "got:after" would not appear; had they leaked with it, "sneaky" would
    // stand in ada's pane.
    type_into(*brook, "[data-visible=true] .remote-pane", "sneaky");
    ok(*ada, "send_input", {{"paneId", ada_pane}, {"data", "YWZ0ZXI="}});  // "after"
    ok(*ada, "send_input", {{"paneId", ada_pane}, {"data", "DQ=="}});
    ASSERT_TRUE(brook->wait_until("qvText(document.querySelector('[data-visible=true] .remote-pane')).includes('got:after')", 30s))
        << brook->execute("return qvText(document.querySelector('[data-visible=true] .remote-pane'));")
        << ada->execute("return qvPanes().map(qvText);") << brook->screenshot("collab-2-stream-stopped");
    EXPECT_FALSE(ada->execute("return " + terminal_shows("sneaky") + ";").get<bool>())
        << ada->execute("return qvPanes().map(qvText);");
  }

  {
    SCOPED_TRACE("brook hands ada a task holding escape sequences; ada's pane gets it clean");
    brook->execute("qvFriendPress('ada', 'Send a task');");
    ASSERT_TRUE(brook->wait_until("!!qvField('What should their agent work on?')")) << brook->screenshot("collab-3-no-dialog");
    // Holds colour codes around "the", a bell after "docs" and a window-title sequence with
    // "owned" as its content. A C++ hex escape swallows every hex digit that follows, so the
    // character after each \x07 or \x1b must not be a digit or a letter from a to f.
    const std::string prompt = "tidy \x1b[31mthe\x1b[0m docs\x07 \x1b]0;owned\x07please";
    // The text goes in as an argument, which leaves the quoting of control characters to the
    // driver. qvFill compares the field's value with what it was given, so a true result means
    // that the sequences survived into the form and the checks below test something.
    ASSERT_TRUE(brook->execute("return qvFill('What should their agent work on?', arguments[0]);", Json::array({prompt})).get<bool>());
    brook->screenshot("collab-3-task-dialog");
    brook->execute("qvClick('Send task');");
    // The task waits for consent: it is typed into the pane once ada presses 'Take it'.
    ASSERT_TRUE(ada->wait_until("qvShows('sent you a task') && qvHas('Take it')", 30s)) << ada->screenshot("collab-3-no-task-toast");
    ada->screenshot("collab-3-task-toast");
    ada->execute("qvClick('Take it');");
    // The line the agent read is echoed back: no escape reached the pane (the terminal shows one it
    // gets as ^[ in the typed line's echo, beyond the paste's own brackets).
    ASSERT_TRUE(ada->wait_until(terminal_shows("got:") + " && " + terminal_shows("please"), 20s))
        << ada->execute("return qvPanes().map(qvText);") << ada->screenshot("collab-3-task-not-typed");
    std::string shown = ada->execute("return qvText(qvPanes()[0]);");
    // A copy is cut down for the search while the full text stays in shown for the failure
    // messages.
    std::string echoed = shown;
    // These two markers are the brackets that a terminal puts around pasted text, so they are
    // expected here. "^[[200~tidy^[[201~" is reduced to "tidy", and any "^[" still left must have
    // come from the task.
    for (const std::string marker : {"^[[200~", "^[[201~"}) {
      for (auto at = echoed.find(marker); at != std::string::npos; at = echoed.find(marker)) echoed.erase(at, marker.size());
    }
    EXPECT_EQ(echoed.find("^["), std::string::npos) << shown;
    EXPECT_EQ(echoed.find("^G"), std::string::npos) << shown;
    // "owned" was the content of the title sequence, so the sequence must go as a whole and not
    // just lose its escape character. "docs" was ordinary text and has to remain.
    EXPECT_EQ(shown.find("owned"), std::string::npos) << shown;
    EXPECT_NE(shown.find("docs"), std::string::npos) << shown;
    EXPECT_TRUE(brook->wait_until("qvNoticed('@ada accepted your task')", 20s)) << brook->screenshot("collab-3-no-accept-notice");
    // qvNoticed opens the bell's list and leaves it open, so it is closed before the next step.
    brook->execute("qvCloseNotices();");
    ada->screenshot("collab-3-task-typed");
  }

  {
    SCOPED_TRACE("a co-pilot session: typing crosses under SHARED; ending it removes both workspaces");
    // The workspace appears on ada's side as soon as the invitation goes out, before brook has
    // answered it.
    ada->execute("qvTab('Friends'); qvFriendPress('brook', 'Invite to co-pilot');");
    ASSERT_TRUE(ada->wait_until("!!qvCard('co-pilot · brook')", 20s)) << ada->screenshot("collab-4-no-copilot-workspace");
    ASSERT_TRUE(brook->wait_until("qvShows('wants to co-pilot with you') && qvHas('Join up')", 30s))
        << brook->screenshot("collab-4-no-invite");
    brook->screenshot("collab-4-invite-toast");
    brook->execute("qvClick('Join up');");
    // Each side shows its own new agent and the other's as a shared pane.
    ASSERT_TRUE(brook->wait_until("!!qvCard('co-pilot · ada') && qvPanes().length === 2 && "
                                  "[...document.querySelectorAll('[data-visible=true] .remote-pane .remote-pane-badge')].some((b) => b.textContent.trim() === 'SHARED')",
                                  45s))
        << brook->screenshot("collab-4-brook-not-joined");
    ASSERT_TRUE(ada->wait_until("qvCard('co-pilot · brook').textContent.includes('with brook') && qvPanes().length === 2 && "
                                "!!document.querySelector('[data-visible=true] .remote-pane')",
                                45s))
        << ada->screenshot("collab-4-ada-not-joined");
    // The pane without .remote-pane is ada's own. Its agent must be ready before brook types, or
    // the first keys could be lost.
    ASSERT_TRUE(ada->wait_until("qvPanes().some((c) => !c.querySelector('.remote-pane') && qvText(c).includes('claude ready'))", 30s));
    ada->screenshot("collab-4-ada-copilot");
    brook->screenshot("collab-4-brook-copilot");
    // Brook types into ada's pane; ada's agent reads it.
    ASSERT_TRUE(brook->wait_until("!!document.querySelector('[data-visible=true] .remote-pane .xterm-helper-textarea')"));
    // The same helper and selector as in the watching step, with the opposite result expected:
    // under SHARED the typing goes through.
    type_into(*brook, "[data-visible=true] .remote-pane", "from brook");
    ASSERT_TRUE(ada->wait_until("qvPanes().some((c) => !c.querySelector('.remote-pane') && qvText(c).includes('got:from brook'))", 20s))
        << ada->execute("return qvPanes().map(qvText);") << ada->screenshot("collab-4-input-lost");
    // The reply must come back as well, which shows that the session carries both directions.
    ASSERT_TRUE(brook->wait_until("qvText(document.querySelector('[data-visible=true] .remote-pane')).includes('got:from brook')", 20s));
    brook->screenshot("collab-4-brook-typed");

    ada->execute("qvPressIn('co-pilot · brook', 'End Co-pilot Session');");
    // Ending a session asks for confirmation, so the first press alone leaves it running.
    ASSERT_TRUE(ada->wait_until("qvHas('End session')")) << ada->screenshot("collab-4-no-confirm");
    ada->execute("qvClick('End session');");
    ASSERT_TRUE(ada->wait_until("!qvCard('co-pilot · brook')", 15s));
    // Brook does nothing here; the end has to reach this side by itself. The badges are searched
    // in the whole document and not just in the visible workspace, so a shared pane left in a
    // hidden one is caught too.
    ASSERT_TRUE(brook->wait_until("!qvCard('co-pilot · ada') && ![...document.querySelectorAll('.remote-pane-badge')].some((b) => b.textContent.trim() === 'SHARED')", 20s))
        << brook->screenshot("collab-4-brook-still-shared");
    brook->screenshot("collab-4-ended");
  }
  // Read last, so that the log covers every step above.
  EXPECT_EQ(read_file(ada_home.data / "desktop.log").find("eyJ"), std::string::npos) << "a token reached the log";
}

TEST_F(Collab, AnOrgATeamAndAnInvitationReachTheKnowledgeGraph) {
  if (!fs::exists("/usr/lib/postgresql/15/bin/initdb")) GTEST_SKIP() << "no PostgreSQL 15 programs here";
  Person ada_home(*cloud_, "ada"), brook_home(*cloud_, "brook");
  // The engine's server user must reach the data folder when the tests run as root (mkdtemp makes 0700).
  for (const fs::path& folder : {brook_home.dir.path(), brook_home.data}) {
    // This sets mode 0711: another user can pass through the folder but not list it. Both folders
    // need it, because every folder on a path must grant this right.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  // Chosen before the program starts, as both the engine, through the environment, and the psql
  // call further down must use the same port.
  const std::string port = std::to_string(free_port());
  AppOptions brook_options = brook_home.options();
  brook_options.environment["QUORVANE_GRAPH_PORT"] = port;
  auto ada = start(ada_home, "ada");
  auto brook = start(brook_home, "brook", brook_options);
  if (HasFatalFailure()) return;
  // Stops the engine on every way out, including the early return of a failed assertion. It is
  // declared after brook and so destroyed before it, while the program can still take the command.
  // The result is dropped because a destructor has nobody to report to.
  struct StopEngine {
    App& app;
    ~StopEngine() { (void)app.invoke("graph_down"); }
  } stop_engine{*brook};
  brook->execute("localStorage.setItem('quorvane:graph-enabled', '1');");
  Json up = brook->invoke("graph_up");
  ASSERT_TRUE(up.contains("ok")) << up;

  // An assertion that fails in the lambda ends the lambda alone, so each call is followed by a
  // check for a fatal failure.
  auto open_teams = [](App& app) {
    app.execute("document.querySelector('button[aria-label=Settings]').click();");
    ASSERT_TRUE(app.wait_until("[...document.querySelectorAll('.qrv-settings-tab')].some((t) => t.textContent === 'Teams')"));
    app.execute("[...document.querySelectorAll('.qrv-settings-tab')].find((t) => t.textContent === 'Teams').click();");
  };
  open_teams(*ada);
  if (HasFatalFailure()) return;
  // Waiting for the empty state shows that the tab has loaded its data before the form is used.
  ASSERT_TRUE(ada->wait_until("qvShows(\"You're not in an org yet.\")", 20s)) << ada->screenshot("collab-teams-not-loaded");
  ASSERT_TRUE(ada->wait_until("qvFill('Org name', 'Rocketry')"));
  ada->execute("qvClick('Create');");
  ASSERT_TRUE(ada->wait_until("!!qvField('New team name')", 20s)) << ada->screenshot("collab-teams-no-org");
  ASSERT_TRUE(ada->wait_until("qvFill('New team name', 'Launchpad')"));
  ada->execute("qvClick('Create team');");
  ASSERT_TRUE(ada->wait_until("qvShows('Launchpad') && !!qvField('Invite by handle')", 20s));
  ASSERT_TRUE(ada->wait_until("qvFill('Invite by handle', 'brook')"));
  ada->execute("qvClick('Invite');");
  ASSERT_TRUE(ada->wait_until("qvShows('Invite sent.')", 20s)) << ada->screenshot("collab-teams-not-invited");
  ada->screenshot("collab-teams-ada");

  open_teams(*brook);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(brook->wait_until("qvShows('Pending invites') && qvShows('invited by @ada')", 20s))
      << brook->screenshot("collab-teams-no-invite");
  brook->screenshot("collab-teams-brook-invited");
  // 'Join' appears on the invitation and again on the team afterwards, so the button is looked for
  // beside the name it belongs to. The organisation comes first; its team can be joined after
  // that.
  brook->execute("qvPressIn('Rocketry', 'Join');");
  ASSERT_TRUE(brook->wait_until("!qvShows('Pending invites') && qvShows('Launchpad') && qvHas('Join')", 20s));
  brook->execute("qvPressIn('Launchpad', 'Join');");
  ASSERT_TRUE(brook->wait_until("qvHolder('Launchpad', 'Leave') !== null", 20s)) << brook->screenshot("collab-teams-not-joined");
  // Working as the team.
  ASSERT_TRUE(brook->wait_until(R"JS((() => {
      const choice = [...document.querySelectorAll("select")].find((s) => [...s.options].some((o) => o.textContent === "Team · Launchpad"));
      if (!choice) return false;
      const option = [...choice.options].find((o) => o.textContent === "Team · Launchpad");
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(choice, option.value);
      choice.dispatchEvent(new Event("change", { bubbles: true }));
      return true;
    })())JS"));
  // A missing entry is read as an empty object, so the wait goes on until a team id has been
  // stored.
  ASSERT_TRUE(brook->wait_until("JSON.parse(localStorage.getItem('quorvane:active-team') || '{}').teamId"));
  brook->screenshot("collab-teams-brook-scope");

  // at() throws when the row is missing, which ends the test there and not with a search for an
  // empty id later.
  std::string org = cloud_->query("select id::text from public.orgs where name = 'Rocketry'").at(0).at(0).value_or("");
  std::string team = cloud_->query("select id::text from public.teams where name = 'Launchpad'").at(0).at(0).value_or("");
  EXPECT_EQ(cloud_->query("select count(*) from public.team_members t join public.profiles p on p.id = t.profile_id "
                          "where p.handle = 'brook' and t.team_id = $1",
                          {team})
                .at(0)
                .at(0),
            "1");
  // The mirror in the local graph: brook in the org's team, as a member.
  const std::string graph = "postgres://quorvane@127.0.0.1:" + port + "/quorvane_kg?passfile=" +
                            (brook_home.data / "graph-engine/passfile").string();
  std::string mirrored;
  // The mirror is filled in the background, so it is polled: up to 100 tries 200 ms apart, some 20
  // seconds plus the time psql takes.
  for (int i = 0; i < 100; ++i) {
    std::string out = (work_.path() / "mirror.out").string();
    // -X ignores the user's psql settings, and -A with -t leaves bare rows such as "<org> <team>
    // member". Joining text with a null gives null, so without coalesce a membership that has no
    // team would print as an empty line.
    std::string command = "psql -X -A -t '" + graph + "' -c \"select org_id || ' ' || coalesce(team_id::text, '-') || ' ' || role "
                          "from kg_membership\" > '" + out + "' 2>&1";
    // Output is taken over just from a successful run, so the message of a failed connection does
    // not pass for a result.
    if (std::system(command.c_str()) == 0) mirrored = read_file(out);
    if (mirrored.find(team) != std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_NE(mirrored.find(org + " " + team + " member"), std::string::npos) << mirrored;
}

TEST_F(Collab, TheStatisticsOfANewWorkspaceReachTheDatabaseOnce) {
  Person ada_home(*cloud_, "ada");
  // Written before the program starts, because the totals are pushed at sign-in.
  write_transcripts(ada_home.home);
  auto ada = start(ada_home, "ada");
  if (HasFatalFailure()) return;
  const std::string ada_id = profile_id(*cloud_, "ada");
  // Gives the four counters as one string, in the order workspaces, agents, tokens, cost, with the
  // row's time stamp beside it. Both are empty while the user has no row, and the loops below wait
  // on that.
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
  // No workspace and no agent yet, while $3.0075 is stored as 3007500 millionths.
  EXPECT_EQ(stats().first, "0 0 1000500 3007500");

  create_workspace(*ada, ada_home.repo, 2);
  if (HasFatalFailure()) return;
  // One batch of counts, sent 15 s after the first.
  for (int i = 0; i < 300 && stats().first.starts_with("0 "); ++i) std::this_thread::sleep_for(100ms);
  // One workspace and its two agents must arrive together, and the usage figures must stay as they
  // were.
  EXPECT_EQ(stats().first, "1 2 1000500 3007500");

  {
    SCOPED_TRACE("a pop-out window counts nothing of its own");
    std::string popped = ada->execute("return qvPanes()[0].dataset.paneId;");
    ada->execute("document.querySelector('.terminal-pane.focused [aria-label=\"Open in New Window\"]').click();");
    ASSERT_TRUE(ada->wait_until("qvShows('⧉ popped out')")) << ada->screenshot("collab-stats-no-popout");
    ada->screenshot("collab-stats-popped-out");
    std::this_thread::sleep_for(17s);  // past the batching delay of the window that opened
    // Had the new window counted its pane as a launch, the second number would be 3.
    EXPECT_EQ(stats().first, "1 2 1000500 3007500");
    // The window's label is "pane-" and the pane's id, which is why the id was read before the
    // pop-out.
    ok(*ada, "plugin:window|close", {{"label", "pane-" + popped}});
    ASSERT_TRUE(ada->wait_until("!qvShows('⧉ popped out')"));
  }

  {
    SCOPED_TRACE("a repeated usage push changes nothing");
    auto before = stats();
    auto days = cloud_->query("select day::text, tokens_total, cost_usd_micros from public.usage_daily where id = $1", {ada_id});
    ASSERT_EQ(days.size(), 1u);
    std::this_thread::sleep_for(1s);  // a later push has a later stamp
    // Reloading makes the page start afresh and push its totals again. It also removes the page
    // helpers, so the rest of the block asks the database alone.
    ada->execute("location.reload();");
    for (int i = 0; i < 300 && stats().second == before.second; ++i) std::this_thread::sleep_for(100ms);
    // Without this check the comparisons below would also pass if nothing had been sent.
    EXPECT_NE(stats().second, before.second) << "no second push came";
    // A push must replace the totals: adding them would give 2001000 tokens in place of 1000500.
    // The daily rows are held to the same rule.
    EXPECT_EQ(stats().first, before.first);
    EXPECT_EQ(cloud_->query("select day::text, tokens_total, cost_usd_micros from public.usage_daily where id = $1", {ada_id}), days);
  }

}

TEST_F(Collab, AFriendsStatisticsViewReadsWhatTheirProgramPushed) {
  Person ada_home(*cloud_, "ada"), brook_home(*cloud_, "brook");
  write_transcripts(ada_home.home);
  auto ada = start(ada_home, "ada");
  if (HasFatalFailure()) return;
  const std::string ada_id = profile_id(*cloud_, "ada");
  // Waits up to about 20 seconds for ada's first push, so that there are figures to show when
  // brook looks.
  for (int i = 0; i < 200 && cloud_->query("select 1 from public.user_stats where id = $1", {ada_id}).empty(); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  auto brook = start(brook_home, "brook");
  if (HasFatalFailure()) return;
  // Done after both have signed in, since it needs both profiles, and with brook's program already
  // running, so that the friendship has to arrive as a live change.
  befriend("ada", "brook");
  ASSERT_TRUE(brook->execute("return qvTab('Friends');").get<bool>());
  // The change feed brings the new friendship to the panel.
  ASSERT_TRUE(brook->wait_until("!!qvFriend('ada')", 30s)) << brook->screenshot("collab-stats-no-friend");
  brook->execute("qvFriend('ada').querySelector('.friend-main').click();");
  // The dialog shows rounded figures: 1,000,500 tokens become 1M and $3.0075 becomes $3.01.
  ASSERT_TRUE(brook->wait_until("!!document.querySelector('.stats-dialog') && "
                                "document.querySelector('.stats-dialog').textContent.includes('@ada') && "
                                "document.querySelector('.stats-dialog').textContent.includes('1M') && "
                                "document.querySelector('.stats-dialog').textContent.includes('$3.01')",
                                20s))
      << brook->execute("return (document.querySelector('.stats-dialog') || document.body).innerText;")
      << brook->screenshot("collab-stats-friend-view-failed");
  // This mark belongs to one's own statistics, so it must be absent from a friend's.
  EXPECT_FALSE(brook->execute("return document.querySelector('.stats-dialog').textContent.includes('this is you');").get<bool>());
  brook->screenshot("collab-stats-friend-view");
}

// The build's update server address, served by the fake update server of this build.
class UpdateServer {
 public:
  // Returns once the server has written its address to the log, so a test can rely on it at once.
  // If every attempt fails, it throws with the log's content.
  UpdateServer(const fs::path& log, const std::vector<std::string>& flags) : log_(log) {
    std::string base = QUORVANE_UPDATE_BASE_URL;
    std::vector<std::string> argv{QUORVANE_FAKE_UPDATE_SERVER, "serve", "--key", QUORVANE_TEST_UPDATE_KEY, "--version",
                                  "99.0.0", "--port", base.substr(base.rfind(':') + 1)};
    argv.insert(argv.end(), flags.begin(), flags.end());
    // The update test of the other end-to-end binary may hold the address for a moment.
    for (int attempt = 0; attempt < 60; ++attempt) {
      // Emptied for each attempt, so that an address line from an earlier one is not taken for a
      // successful start.
      std::ofstream(log_, std::ios::trunc).close();
      process_.emplace(argv, Environment{}, log_);
      // Up to 300 waits of 10 ms give an attempt about three seconds, and the loop ends sooner if
      // the process exits, as it may when the port is taken.
      for (int i = 0; i < 300 && !process_->wait_for(10ms); ++i) {
        if (read_file(log_).starts_with(base)) return;
      }
      process_.reset();
      std::this_thread::sleep_for(1s);
    }
    throw std::runtime_error("the update server did not start: " + read_file(log_));
  }

  // Searches the whole log, so a request answered before the call counts as well. As every server
  // empties its log at the start, requests to an earlier one do not.
  bool answered(const std::string& request) const { return read_file(log_).find(request) != std::string::npos; }
  bool wait_for(const std::string& request, std::chrono::milliseconds limit) const {
    // The steady clock keeps the limit right when the system time is changed. With a limit of zero
    // the log is not looked at and the result is false.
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
  // The optional chaining makes a missing banner count as false instead of raising an error. The
  // version must match the one UpdateServer passes to the server and the release row inserted
  // below.
  constexpr char kBanner[] = "document.querySelector('.qrv-update-banner')?.textContent.includes('Restart to update to v99.0.0')";
  std::string base = QUORVANE_UPDATE_BASE_URL;
  // The address and key are fixed when the program is built, so a build without a local update
  // server cannot run this test.
  if (!base.starts_with("http://127.0.0.1:") || !fs::exists(QUORVANE_TEST_UPDATE_KEY)) {
    GTEST_SKIP() << "this build's updates do not come from a local server (scripts/test builds do)";
  }
  Person ada_home(*cloud_, "ada");
  // The update installs into the program's folder: run a copy, under a name no other test's release carries.
  TempDir installed;
  AppOptions options = ada_home.options();
  options.binary = installed.path() / "quorvane-desktop-release-feed-test";
  // copy_file carries the permissions over too, so the copy can be run.
  fs::copy_file(desktop_binary(), options.binary);
  fs::path release = work_.path() / "release";
  fs::create_directories(release);
  // The offered release is a tiny script with the same file name as the installed copy. The test
  // ends at the banner, so its content does not matter beyond being a file the server can offer.
  std::ofstream(release / options.binary.filename()) << "#!/bin/sh\nexit 0\n";
  fs::permissions(release / options.binary.filename(), fs::perms::owner_all);

  // Declared outside the block so that the program outlives the first server. Leaving the block
  // ends that server and frees the address, which the second one needs.
  std::unique_ptr<App> ada;
  {
    UpdateServer nothing_new(work_.path() / "no-update.log", {"--no-update", "--file", (release / options.binary.filename()).string()});
    ada = start(ada_home, "ada", options);
    if (HasFatalFailure()) return;
    // The check the banner makes at start, answered with no update.
    ASSERT_TRUE(nothing_new.wait_for("GET /updates/latest.json 204", 30s));
    std::this_thread::sleep_for(3s);
  }
  // From now on a check would be answered with the new version, so the absence of the banner below
  // means that this program has not asked again.
  UpdateServer newer(work_.path() / "release.log", {"--file", (release / options.binary.filename()).string()});
  // The next timed check is hours away: nothing offers the release until it is announced. (Programs of
  // other tests share the build's update address, so only this program's banner tells what it asked.)
  EXPECT_FALSE(ada->wait_until(kBanner, 3s));
  // This row is the announcement: from here the program has to ask the server without any action
  // in its window.
  cloud_->query("insert into public.releases (version) values ('99.0.0')");
  // The server logs 204 for "no update" and 200 when it offers one, so the status tells the two
  // answers apart.
  ASSERT_TRUE(newer.wait_for("GET /updates/latest.json 200", 20s)) << "the release row started no check";
  ASSERT_TRUE(ada->wait_until(kBanner, 30s))
      << ada->screenshot("collab-release-no-banner");
  // Two animation frames in a row give the page time to paint the banner before the picture is
  // taken.
  ada->execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  ada->screenshot("collab-release-banner");
}

}  // namespace
}  // namespace e2e
