// The graph views in the real program: the sidebar's graph section, Team Insights, the explorer's map
// and list, and both going offline and back when the engine stops and starts. The graph is the
// program's own local engine on a free port, seeded through the real quorvane-mcp tools; SQL writes
// only what no tool writes (grounding events, outcomes, spend samples, the archive mark).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "harness.h"
#include "local_identity.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Turns text into one shell word: the whole goes between single quotes, and a single quote inside
// closes the word, adds an escaped quote and opens it again, so it's becomes 'it'\''s'. Spaces,
// dollar signs and double quotes pass through untouched.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Dumping the text as JSON gives a quoted and escaped JavaScript string, so quotes or backslashes
// in it cannot break the script. innerText holds rendered text only, so an element in the page
// that is not displayed does not count as shown.
bool page_shows(App& app, const std::string& text, std::chrono::milliseconds limit = 20s) {
  return app.wait_until("document.body.innerText.includes(" + Json(text).dump() + ")", limit);
}

void sign_in(App& app, const LocalIdentity& identity) {
  identity.sign_in(app, "grapher");
  // The form helpers live in the loaded page, so the tests that use them after a reload have to
  // install them again.
  app.install_form_helpers();
  // A reload reads back what the web view has written of its storage to disk.
  ASSERT_TRUE(app.wait_for_storage_on_disk());
}

// One quorvane-mcp session: the requests as JSON lines in, the answers out; answers the tool texts.
std::vector<std::string> run_mcp(const fs::path& folder, const std::string& kg_url, const std::string& workspace,
                                 const std::string& agent, const std::vector<Json>& calls) {
  // Each session in a folder uses the same file names and overwrites the ones before it. Sessions
  // must therefore run one after another, and the answers are read before the function returns.
  fs::path in = folder / "mcp-in.jsonl";
  fs::path out = folder / "mcp-out.jsonl";
  {
    // The inner block closes the stream, and so writes out its last lines, before the command
    // below opens the file for reading.
    std::ofstream requests(in);
    requests << Json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                     {"params", {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()},
                                 {"clientInfo", {{"name", "e2e"}, {"version", "1"}}}}}}.dump() << "\n";
    // A notification carries no id and gets no answer, so it takes no place in the numbering of
    // the calls.
    requests << Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump() << "\n";
    // Ids start at 1 because 0 belongs to initialize: calls[0] is sent as id 1 and calls[7] as id
    // 8. The reading loop below takes the 1 off again.
    for (size_t i = 0; i < calls.size(); i++) {
      requests << Json{{"jsonrpc", "2.0"}, {"id", i + 1}, {"method", "tools/call"}, {"params", calls[i]}}.dump() << "\n";
    }
  }
  // The server is taken from the folder of the desktop binary under test, not from the PATH.
  fs::path mcp = desktop_binary().parent_path() / "quorvane-mcp";
  // The workspace and the agent name reach the server through its environment, so one session
  // writes for a single pair of them. Errors go to a file of their own, which leaves only JSON
  // lines in the answers.
  std::string command = "env QUORVANE_KG_URL=" + quoted(kg_url) + " QUORVANE_WORKSPACE_ID=" + quoted(workspace) +
                        " QUORVANE_AGENT_NAME=" + quoted(agent) + " " + quoted(mcp.string()) + " < " + quoted(in.string()) +
                        " > " + quoted(out.string()) + " 2>" + quoted((folder / "mcp-err.log").string());
  // std::system waits for the server, which reads its requests to the end of the input, so the
  // answers are complete when they are read below. This is an EXPECT because gtest's fatal
  // assertions cannot be used in a function that returns a value.
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(folder / "mcp-err.log");
  // Sized before reading, so answers may come in any order and still land at the index of their
  // call. A call that got no answer leaves an empty string there.
  std::vector<std::string> texts(calls.size());
  std::ifstream answers(out);
  for (std::string line; std::getline(answers, line);) {
    Json answer = Json::parse(line);
    // A message without an id reads as 0, the same as the answer to initialize, and both are
    // passed over.
    int id = answer.value("id", 0);
    if (id < 1) continue;
    // MCP reports a tool's own failure inside a normal result, marked with isError, so the exit
    // status of the server would not show it.
    EXPECT_FALSE(answer["result"].value("isError", false)) << line;
    texts[id - 1] = answer["result"]["content"][0].value("text", "");
  }
  return texts;
}

// Takes the first UUID in a tool's answer, so it relies on the new node's id standing before any
// other id in the text. Only lower-case hex digits match.
std::string id_in(const std::string& text) {
  std::smatch match;
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_search(text, match, uuid)) << text;
  // Without a match the expectation above has already failed the test; the empty string only lets
  // the caller go on.
  return match.empty() ? "" : match.str();
}

// Builds the params of a tools/call request; run_mcp adds the envelope and the id.
Json call(const std::string& tool, Json arguments) { return Json{{"name", tool}, {"arguments", std::move(arguments)}}; }

// Runs SQL straight on the engine's database. It returns void because ASSERT_EQ leaves the
// function it stands in with a plain return.
void psql(const std::string& url, const std::string& sql) {
  // The SQL is full of single-quoted literals, which quoted() carries through the shell.
  // ON_ERROR_STOP makes an SQL error end psql with a failing status, which the assertion below
  // reports together with the statement.
  std::string command = "psql -q -v ON_ERROR_STOP=1 " + quoted(url) + " -c " + quoted(sql) + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << sql;
}

// About sixty nodes of every kind, half in the workspace and half elsewhere, with edges of each type.
struct Seeded {
  std::string pgvector;  // a Decision of the workspace with edges to a File, an Attempt and a Person
  int workspace_nodes = 0;
};

// Fills the graph in three sessions and then by SQL. The order matters: the second and third
// sessions use node ids found in the answers of the first, and the SQL marks a node that the
// second one wrote.
Seeded seed(const fs::path& folder, const std::string& url, const std::string& ws) {
  Seeded seeded;
  // The place of a call in this list is also the index of its answer, and ids are picked by that
  // index below. The thirty calls are decisions 0 to 7, attempts 8 to 13, files 14 to 18, notes 19
  // to 24, interfaces 25 to 27, the person 28 and the repo 29. A call added in the middle shifts
  // the later ones.
  std::vector<Json> mine;
  // The label leaves out the word zanzibar, so a search that finds this row by it must have looked
  // into the body.
  mine.push_back(call("kg.write_decision", {{"label", "Use pgvector for embeddings"},
                                            {"body", "Cosine index; the word zanzibar appears only in this body."}}));
  for (int i = 0; i < 7; i++) mine.push_back(call("kg.write_decision", {{"label", "Decision " + std::to_string(i)}, {"body", "why " + std::to_string(i)}}));
  for (int i = 0; i < 6; i++) {
    // Even numbers become partial and odd ones failure, three of each.
    mine.push_back(call("kg.record_attempt", {{"label", "Attempt " + std::to_string(i)}, {"outcome", i % 2 ? "failure" : "partial"},
                                              {"notes", "what happened " + std::to_string(i)}}));
  }
  for (int i = 0; i < 5; i++) mine.push_back(call("kg.claim_file", {{"file_path", "src/file" + std::to_string(i) + ".cpp"}}));
  for (int i = 0; i < 5; i++) mine.push_back(call("kg.remember", {{"label", "Note " + std::to_string(i)}, {"body", "a convention"}}));
  // The label is markup: a page that inserted it as HTML would run the handler and set
  // window.__pwned, which the list check reads later. The body of 10,000 characters without a
  // space tries a very long text at the same time.
  mine.push_back(call("kg.remember", {{"label", "<img src=x onerror=\"window.__pwned=1\">"}, {"body", std::string(10000, 'w')}}));
  for (int i = 0; i < 3; i++) mine.push_back(call("kg.remember", {{"label", "Interface " + std::to_string(i)}, {"body", "contract"}, {"kind", "Interface"}}));
  mine.push_back(call("kg.remember", {{"label", "Ada Person"}, {"body", "a teammate"}, {"kind", "Person"}}));
  mine.push_back(call("kg.remember", {{"label", "quorvane repo"}, {"body", "the repository"}, {"kind", "Repo"}}));
  std::vector<std::string> texts = run_mcp(folder, url, ws, "claude-e2e", mine);
  seeded.pgvector = id_in(texts[0]);
  // Index 1 is the first decision of the loop, 8 the first attempt and 14 the first claimed file,
  // each following from the lengths of the loops above.
  std::string decision1 = id_in(texts[1]), attempt0 = id_in(texts[8]), file0 = id_in(texts[14]);
  std::string note0 = id_in(texts[19]), iface0 = id_in(texts[25]), person = id_in(texts[28]), repo = id_in(texts[29]);

  std::vector<Json> theirs;
  // Carries an id from the first session, so one decision replaces another across the two
  // workspaces.
  theirs.push_back(call("kg.write_decision", {{"label", "Superseding decision"}, {"body", "replaces Decision 1"}, {"supersedes", decision1}}));
  for (int i = 0; i < 7; i++) theirs.push_back(call("kg.write_decision", {{"label", "Other decision " + std::to_string(i)}, {"body", "elsewhere"}}));
  for (int i = 0; i < 6; i++) theirs.push_back(call("kg.record_attempt", {{"label", "Other attempt " + std::to_string(i)}, {"outcome", "success"}}));
  for (int i = 0; i < 5; i++) theirs.push_back(call("kg.claim_file", {{"file_path", "lib/other" + std::to_string(i) + ".ts"}}));
  for (int i = 0; i < 5; i++) theirs.push_back(call("kg.remember", {{"label", "Other note " + std::to_string(i)}, {"body", "elsewhere"}}));
  for (int i = 0; i < 2; i++) theirs.push_back(call("kg.remember", {{"label", "Other interface " + std::to_string(i)}, {"body", "c"}, {"kind", "Interface"}}));
  theirs.push_back(call("kg.remember", {{"label", "Ben Person"}, {"body", "another teammate"}, {"kind", "Person"}}));
  theirs.push_back(call("kg.remember", {{"label", "other repo"}, {"body", "another repository"}, {"kind", "Repo"}}));
  // Written like any other note, because no tool sets the archive mark; the SQL below finds it by
  // this exact label.
  theirs.push_back(call("kg.remember", {{"label", "Archived note"}, {"body", "retired"}}));
  // The answers are dropped, since nothing later refers to these nodes by id.
  run_mcp(folder, url, "ws-elsewhere", "codex-e2e", theirs);

  // Three of the links touch the pgvector decision, to a file, from an attempt and to a person.
  // Those are the three neighbours the map test counts in the detail panel, so another link to
  // that node changes the expected number.
  std::vector<Json> links = {
      call("kg.link", {{"from_node_id", seeded.pgvector}, {"to_node_id", file0}, {"edge_type", "RELATES_TO"}}),
      call("kg.link", {{"from_node_id", attempt0}, {"to_node_id", seeded.pgvector}, {"edge_type", "DEPENDS_ON"}}),
      call("kg.link", {{"from_node_id", seeded.pgvector}, {"to_node_id", person}, {"edge_type", "OWNS"}}),
      call("kg.link", {{"from_node_id", note0}, {"to_node_id", repo}, {"edge_type", "SCOPED_TO"}}),
      call("kg.link", {{"from_node_id", iface0}, {"to_node_id", file0}, {"edge_type", "ON"}}),
      call("kg.query", {{"query", "pgvector"}}),
  };
  run_mcp(folder, url, ws, "claude-e2e", links);

  psql(url, "UPDATE kg_node SET archived_at = now() WHERE label = 'Archived note'");
  // The hits 4, 0 and 3 leave two of three passes with a result, 66.7 percent, which Team Insights
  // shows rounded as 67%. A further row here changes that figure.
  psql(url, "INSERT INTO kg_event (operation, kind, workspace_id, grounding_hits) VALUES "
            "('ground','ground','" + ws + "',4), ('ground','ground','" + ws + "',0), ('ground','ground','" + ws + "',3)");
  psql(url, "INSERT INTO kg_outcome (workspace_id, kind, ref_id, title) VALUES ('" + ws + "','merged_pr','1','one'), ('" + ws +
                "','merged_pr','2','two')");
  // With exponent 2 the amounts are cents, 10.00 and then 19.00 dollars. Both samples are less
  // than seven days old, so they fall inside each of the windows the test presses.
  psql(url, "INSERT INTO kg_usage_snapshot (ts, source, used_minor, currency, exponent) VALUES "
            "(now() - interval '2 days', 'claude', 1000, 'USD', 2), (now() - interval '1 day', 'claude', 1900, 'USD', 2)");
  seeded.workspace_nodes = 30;
  return seeded;
}

// Page helpers: the text of the graph section, pressing a button by its accessible name.
constexpr char kHelpers[] = R"JS(
  window.qvSection = () => (document.querySelector('[data-section="graph"]') || {}).innerText || '';
  window.qvPressLabel = (label) => { const b = document.querySelector(`button[aria-label="${label}"]`); b.focus(); b.click(); };
  window.qvCanvasDrawn = () => {
    const canvas = document.querySelector('.graph-canvas canvas');
    if (!canvas || canvas.width < 10) return false;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let lit = 0;
    for (let i = 0; i < data.length; i += 4 * 7) if (data[i] + data[i + 1] + data[i + 2] > 120) lit++;
    return lit > 50;
  };
  // Where the library drew a node and a node that shares no edge with it, in page coordinates.
  window.qvSpot = (id) => {
    const box = document.querySelector('.graph-canvas');
    const fg = box.graph;
    const { nodes, links } = fg.graphData();
    const rect = box.getBoundingClientRect();
    const at = (n) => { const p = fg.graph2ScreenCoords(n.x, n.y); return [rect.left + p.x, rect.top + p.y]; };
    const target = nodes.find((n) => n.id === id);
    const near = new Set(links.flatMap((l) => (l.source.id === id ? [l.target.id] : l.target.id === id ? [l.source.id] : [])));
    const far = (n) => Math.hypot(n.x - target.x, n.y - target.y);
    const stranger = nodes.filter((n) => n.id !== id && !near.has(n.id)).sort((a, b) => far(b) - far(a))[0];
    return { target: at(target), stranger: at(stranger), ratio: window.devicePixelRatio };
  };
  // Where the library draws every node now, in page coordinates.
  window.qvLayout = () => {
    const box = document.querySelector('.graph-canvas');
    const fg = box.graph;
    const rect = box.getBoundingClientRect();
    return fg.graphData().nodes.map((n) => { const p = fg.graph2ScreenCoords(n.x, n.y); return [rect.left + p.x, rect.top + p.y]; });
  };
  // The opacity of the map's pixels at page points.
  window.qvAlpha = (points, ratio) => {
    const canvas = document.querySelector('.graph-canvas canvas');
    const rect = canvas.getBoundingClientRect();
    const ctx = canvas.getContext('2d');
    // The canvas itself is transparent (the background is its container's), so a dimmed disc shows as a low alpha.
    return points.map(([x, y]) => ctx.getImageData(Math.round((x - rect.left) * ratio), Math.round((y - rect.top) * ratio), 1, 1).data[3]);
  };
)JS";

// Waits until the map holds still: the layout has run its ticks and the view has been fitted, so no
// node moves by half a pixel between two looks half a second apart.
bool wait_for_still_map(App& app, std::chrono::milliseconds limit = 30s) {
  // Starts as null, so the first look can never count as still; at least two looks, and therefore
  // a full second, are needed.
  Json before;
  // The limit is checked before each look, so the last look may end a little after it. The steady
  // clock keeps a change of the system time from stretching or cutting the wait.
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(500ms);
    Json now = app.execute("return qvLayout();");
    // The node count must agree before the positions are compared pair by pair, and an empty map
    // is not taken for a still one.
    bool still = before.is_array() && before.size() == now.size() && !now.empty();
    // The loop ends at the first node that moved or has no place yet, because still is part of its
    // condition.
    for (std::size_t i = 0; still && i < now.size(); i++) {
      // A node not placed yet has no coordinates.
      still = now[i][0].is_number() && now[i][1].is_number() && before[i][0].is_number() && before[i][1].is_number() &&
              std::abs(now[i][0].get<double>() - before[i][0].get<double>()) < 0.5 &&
              std::abs(now[i][1].get<double>() - before[i][1].get<double>()) < 0.5;
    }
    if (still) return true;
    // Each look is compared with the one just before it, not with the first, so a slow drift of
    // less than half a pixel per half second counts as still.
    before = now;
  }
  return false;
}

// One long walk in which each part builds on the state the last one left: the seeded counts, the
// selected kind and scope in the list, the engine running or stopped, and the deleted workspace.
// Moving a part means working out its expected numbers again.
TEST(GraphViews, SidebarInsightsMapListAndOffline) {
  // Declared before the identity service and the app, so it is destroyed after them; both keep
  // files below it.
  TempDir folder;
  // As root the engine's server runs as "postgres", which must reach the data directory inside this folder.
  fs::permissions(folder.path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  LocalIdentity identity(folder.path());
  fs::path home = folder.path() / "home";
  fs::path repo = folder.path() / "repo";
  fs::create_directories(home);
  fs::create_directories(repo);
  ASSERT_EQ(std::system(("git -C " + quoted(repo.string()) + " init -q -b main").c_str()), 0);
  Environment environment{{"PATH", identity.bin().string() + ":" + std::getenv("PATH")},
                          {"HOME", home.string()},
                          {"XDG_DATA_HOME", (home / ".local/share").string()},
                          {"XDG_CACHE_HOME", (home / ".cache").string()},
                          {"QUORVANE_DATA_DIR", (folder.path() / "data").string()},
                          {"QUORVANE_GRAPH_PORT", std::to_string(free_port())}};
  App app({environment});
  sign_in(app, identity);

  Json up = app.invoke("graph_up");
  // A machine that cannot start the engine skips the test, with the program's own answer as the
  // reason, instead of failing it.
  if (!up.contains("ok")) GTEST_SKIP() << "the local graph engine cannot run here: " << up.dump();
  // The address comes from the program itself, so the MCP tools and psql write to the same
  // database that the page reads.
  std::string url = ok(app, "graph_mcp_config", {{"kgUrl", nullptr}})["kg_url"];
  // The new workspace's id becomes the workspace of the seeded nodes, which ties them to what the
  // sidebar shows. Its name, Atlas, is later the text of the scope button.
  std::string ws = ok(app, "create_workspace", {{"name", "Atlas"}, {"repoPath", repo.string()}, {"branch", nullptr}})["id"];
  // Seeded before the graph is switched on in the page, so the figures are complete when the
  // section first reads them.
  Seeded seeded = seed(folder.path(), url, ws);

  // The flag is written first and the page loaded anew, so that it starts up with the graph
  // already enabled.
  app.execute("localStorage.setItem('quorvane:graph-enabled', '1'); location.reload();");
  ASSERT_TRUE(app.wait_until("document.querySelector('.qrv-app') !== null && window.__QUORVANE_IPC__ !== undefined", 20s));
  // The reload threw away everything set on window, so both sets of helpers go in again.
  app.install_form_helpers();
  app.execute(kHelpers);

  // The sidebar: the workspace's figures and its latest entry.
  ASSERT_TRUE(app.wait_until("qvSection().includes('decisions')", 20s)) << app.execute("return qvSection();");
  std::string section = app.execute("return qvSection();");
  // The pgvector decision and the seven of the loop; the eight decisions written elsewhere must
  // not be counted here.
  EXPECT_NE(section.find("8 decisions"), std::string::npos) << section;
  EXPECT_NE(section.find("Shared agent memory · this machine"), std::string::npos) << section;
  EXPECT_NE(section.find("claude-e2e · just now"), std::string::npos) << section;
  app.screenshot("graph-sidebar-dark");

  // Team Insights: three windows, Escape closes.
  app.execute("qvPressLabel('Team Insights');");
  ASSERT_TRUE(page_shows(app, "facts reused instead of re-derived"));
  EXPECT_TRUE(page_shows(app, "67%"));  // 2 of 3 grounding passes found something
  // Ends on 30d, so that is the window the screenshot shows. After each press both the pressed
  // state and the figures' text are awaited, which catches a window that switches but shows
  // nothing.
  for (const char* window : {"7d", "90d", "30d"}) {
    app.execute("[...document.querySelectorAll('.graph-insights button')].find((b) => b.textContent === arguments[0]).click();",
                Json::array({window}));
    ASSERT_TRUE(app.wait_until("document.querySelector('.graph-insights button[aria-pressed=true]').textContent === " +
                               Json(window).dump() + " && document.body.innerText.includes('facts reused')"));
  }
  app.screenshot("graph-insights-dark");
  app.press_keys("Escape");
  ASSERT_TRUE(app.wait_until("document.querySelector('.graph-insights') === null"));

  // The map: it draws, and pressing a node where the library drew it lights its neighbours.
  app.execute("qvPressLabel('Open the Graph Explorer');");
  // The helper samples every seventh pixel and wants more than 50 of them with red, green and blue
  // adding up to over 120. A canvas that exists but is still blank does not pass.
  ASSERT_TRUE(app.wait_until("qvCanvasDrawn()", 20s)) << app.screenshot("graph-map-blank");
  // The layout runs 200 ticks and then fits the view; press once the nodes stay where they are.
  ASSERT_TRUE(wait_for_still_map(app)) << app.screenshot("graph-map-moving");
  // The helper asks the library for the node's place on screen and also picks, among the nodes
  // that share no edge with it, the one farthest away. Both are read only now, since a position
  // taken while the layout runs would be out of date at the click.
  Json spot = app.execute("return qvSpot(arguments[0]);", Json::array({seeded.pgvector}));
  app.screenshot("graph-map-dark");
  std::string window = app.window_id();
  // The library takes a click for the node under the pointer once it has seen the pointer over it.
  const double x = spot["target"][0].get<double>(), y = spot["target"][1].get<double>();
  xdotool(app.display(), {"mousemove", "--window", window, std::to_string(int(x)), std::to_string(int(y))});
  ASSERT_TRUE(app.wait_until("document.querySelector('.graph-canvas').classList.contains('over-node')", 10s))
      << spot.dump() << app.screenshot("graph-map-hover-missed");
  // No position is given: the click lands where the move above left the pointer.
  xdotool(app.display(), {"click", "1"});
  ASSERT_TRUE(app.wait_until("(document.querySelector('.graph-detail h3') || {}).textContent === 'Use pgvector for embeddings'"))
      << spot.dump() << app.screenshot("graph-map-press-missed");
  ASSERT_TRUE(page_shows(app, "zanzibar"));
  // The file, the attempt and the person linked to this decision while seeding.
  ASSERT_TRUE(app.wait_until("document.querySelectorAll('.graph-neighbour').length === 3"));
  // The stranger dims: its disc turns nearly transparent, the pressed node's stays opaque.
  const std::string alphas = "qvAlpha(" + Json::array({spot["target"], spot["stranger"]}).dump() + ", " + spot["ratio"].dump() + ")";
  // Alpha runs from 0 to 255, so the pressed node must be at least 78 percent opaque and the
  // stranger below about 31 percent. It is a wait, since the canvas may need another frame to
  // repaint.
  EXPECT_TRUE(app.wait_until("((a) => a[0] > 200 && a[1] < 80)(" + alphas + ")", 10s))
      << "opacity of the pressed node and the stranger: " << app.execute("return " + alphas + ";").dump();
  app.screenshot("graph-map-selected-dark");
  // A neighbour in the panel is itself a button that moves the selection along the edge.
  app.execute("[...document.querySelectorAll('.graph-neighbour')].find((b) => b.textContent.includes('src/file0.cpp')).click();");
  ASSERT_TRUE(app.wait_until("(document.querySelector('.graph-detail h3') || {}).textContent === 'src/file0.cpp'"));

  // The list: kinds in order, a word only a body holds, the chips, the scope.
  app.execute("[...document.querySelectorAll('.graph-switch button')].find((b) => b.textContent === 'List').click();");
  ASSERT_TRUE(app.wait_until("document.querySelectorAll('.graph-list-group').length === 7"));
  EXPECT_EQ(app.execute("return [...document.querySelectorAll('.graph-list-kind')].map((k) => k.textContent);"),
            Json::array({"Decision", "Attempt", "File", "Note", "Interface", "Person", "Repo"}));
  // Asked once the list has drawn its rows, the markup label among them; undefined in the page
  // arrives here as null.
  EXPECT_EQ(app.execute("return window.__pwned;"), nullptr);
  app.screenshot("graph-list-dark");
  app.execute("qvSet('Search the graph', 'zanzibar');");
  ASSERT_TRUE(app.wait_until("document.querySelectorAll('.graph-row').length === 1 && "
                             "document.querySelector('.graph-row').textContent.includes('Use pgvector')"));
  // The search is cleared first, or it would go on narrowing the rows that the next counts rely
  // on.
  app.execute("qvSet('Search the graph', '');");
  app.execute("[...document.querySelectorAll('.graph-chip')].find((b) => b.textContent === 'Attempt').click();");
  // Six attempts from each of the two workspaces.
  ASSERT_TRUE(app.wait_until("document.querySelectorAll('.graph-list-group').length === 1 && "
                             "document.querySelectorAll('.graph-row').length === 12"));
  // The Attempt chip stays pressed while the scope narrows to the workspace, so the twelve rows
  // become its own six.
  app.execute("[...document.querySelectorAll('.graph-switch button')].find((b) => b.textContent === 'Atlas').click();");
  ASSERT_TRUE(app.wait_until("document.querySelectorAll('.graph-row').length === 6"));
  app.press_keys("Escape");
  ASSERT_TRUE(app.wait_until("document.querySelector('.graph-explorer') === null"));
  // Focus must return to the button that opened the explorer. The helper focuses that button
  // before pressing it, because click() called from a script does not move the focus.
  EXPECT_EQ(app.execute("return document.activeElement && document.activeElement.getAttribute('aria-label');"),
            "Open the Graph Explorer");

  // Opening and closing the explorer many times leaves no frame pending and no canvas behind.
  app.execute(R"JS(
    window.qvFrames = new Set();
    const request = window.requestAnimationFrame.bind(window), cancel = window.cancelAnimationFrame.bind(window);
    window.requestAnimationFrame = (f) => { const id = request((t) => { window.qvFrames.delete(id); f(t); }); window.qvFrames.add(id); return id; };
    window.cancelAnimationFrame = (id) => { window.qvFrames.delete(id); cancel(id); };
  )JS");
  // The canvas is awaited in each round, so every pass really builds a map before it is torn down.
  // The frame counter above is in place before the first round and sees all the frames these
  // rounds request.
  for (int i = 0; i < 50; i++) {
    app.execute("qvPressLabel('Open the Graph Explorer');");
    ASSERT_TRUE(app.wait_until("document.querySelector('.graph-canvas canvas') !== null", 10s)) << i;
    // Sent straight to window, so closing does not depend on which element has the focus.
    app.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));");
    ASSERT_TRUE(app.wait_until("document.querySelector('.graph-explorer') === null")) << i;
  }
  // A frame leaves the set just before its callback runs, so a one-off frame drains by itself,
  // while a drawing loop that requests its next frame each time keeps the set from staying empty.
  EXPECT_TRUE(app.wait_until("window.qvFrames.size === 0", 5s)) << app.execute("return window.qvFrames.size;").dump();
  EXPECT_EQ(app.execute("return document.querySelectorAll('canvas').length;"), 0);

  // Offline: the dot turns within one poll, the link asks for the setup, the explorer says so.
  ok(app, "graph_down");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('[aria-label=\"Graph — engine offline\"]')", 15s));
  // The listener goes in before the press, within the same script, so the event cannot slip by
  // uncounted. The link only asks for the setup; the engine is started again by the command
  // further down.
  app.execute("window.qvSetupAsked = 0; window.addEventListener('quorvane:open-graph-setup', () => window.qvSetupAsked++);"
              "[...document.querySelectorAll('button')].find((b) => b.textContent === 'start it →').click();");
  EXPECT_EQ(app.execute("return window.qvSetupAsked;"), 1);
  app.screenshot("graph-sidebar-offline-dark");
  ok(app, "graph_up");
  // The label must be exactly Graph, which the offline label does not match, so this waits for the
  // dot to turn back.
  ASSERT_TRUE(app.wait_until("!!document.querySelector('[aria-label=\"Graph\"][role=img]')", 15s));
  app.execute("qvPressLabel('Open the Graph Explorer');");
  ASSERT_TRUE(app.wait_until("qvCanvasDrawn()", 20s));
  app.press_keys("Escape");

  // The light theme, and the whole graph when no workspace is left.
  ok(app, "delete_workspace", {{"workspaceId", ws}});
  app.execute("localStorage.setItem('quorvane:theme', 'light'); location.reload();");
  ASSERT_TRUE(app.wait_until("document.querySelector('.qrv-app') !== null && document.documentElement.dataset.theme === 'light'", 20s));
  app.install_form_helpers();
  app.execute(kHelpers);
  ASSERT_TRUE(app.wait_until("qvSection().includes('decisions')", 20s));
  section = app.execute("return qvSection();");
  // Eight decisions from the deleted workspace and eight from elsewhere, the superseding one
  // included.
  EXPECT_NE(section.find("16 decisions"), std::string::npos) << section;
  app.screenshot("graph-sidebar-light");
  app.execute("qvPressLabel('Team Insights');");
  ASSERT_TRUE(page_shows(app, "facts reused instead of re-derived"));
  app.screenshot("graph-insights-light");
  app.press_keys("Escape");
  app.execute("qvPressLabel('Open the Graph Explorer');");
  ASSERT_TRUE(app.wait_until("qvCanvasDrawn()", 20s));
  EXPECT_TRUE(wait_for_still_map(app));
  app.screenshot("graph-map-light");
  app.execute("[...document.querySelectorAll('.graph-switch button')].find((b) => b.textContent === 'List').click();");
  ASSERT_TRUE(app.wait_until("document.querySelectorAll('.graph-list-group').length === 7"));
  app.screenshot("graph-list-light");
  app.press_keys("Escape");
  ASSERT_TRUE(app.wait_until("document.querySelector('.graph-explorer') === null"));

  // The list at its full 250 rows: drawing them when the list view opens, and applying a fresh answer.
  psql(url, "INSERT INTO kg_node (kind, label, body, workspace_id, created_by_agent) SELECT 'Note', 'Bench note ' || g, "
            "repeat('body ', 40), 'ws-bench', 'bench' FROM generate_series(1, 260) g");
  app.execute("qvPressLabel('Open the Graph Explorer');");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.graph-explorer')"));
  ASSERT_TRUE(app.wait_until("qvCanvasDrawn()", 20s));
  // All in one script, so the count and the time cover just what the press does before it returns.
  // Reading offsetHeight makes the browser finish the page's layout, which would otherwise happen
  // later and be missing from the time.
  Json render = app.execute(R"JS(
    const t0 = performance.now();
    [...document.querySelectorAll('.graph-switch button')].find((b) => b.textContent === 'List').click();
    const rows = document.querySelectorAll('.graph-row').length;
    document.body.offsetHeight;
    return [rows, performance.now() - t0];
  )JS");
  // The first value is the number of rows found right after the press, the second the milliseconds
  // it took.
  EXPECT_EQ(render[0], 250);
  // From pressing a kind chip to its 250 rows on the page: the request, the answer and drawing it.
  Json apply = app.execute_async(R"JS(
    const done = arguments[0];
    const t0 = performance.now();
    const observer = new MutationObserver(() => {
      if (document.querySelectorAll('.graph-list-group').length !== 1 || document.querySelectorAll('.graph-row').length !== 250) return;
      document.body.offsetHeight;
      observer.disconnect();
      done(performance.now() - t0);
    });
    observer.observe(document.querySelector('.graph-main'), { childList: true, subtree: true, characterData: true });
    [...document.querySelectorAll('.graph-chip')].find((b) => b.textContent === 'Note').click();
  )JS");
  std::printf("explorer_list_250_render: %.2f ms\n", render[1].get<double>());
  std::printf("explorer_list_250_answer: %.2f ms\n", apply.get<double>());
  // The goal is 50 ms each; a machine busy with other work stretches both, so only gross slowness fails here.
  EXPECT_LT(render[1].get<double>(), 1000);
  EXPECT_LT(apply.get<double>(), 1000);  // includes the command's round trip and the query, not only the drawing
  // The engine's data lies inside the temporary folder, so it is stopped before that folder's turn
  // to be destroyed.
  ok(app, "graph_down");
}

// How smoothly the map draws 5,000 nodes and 10,000 edges in the real web view, in the dark theme: the
// explorer's own canvas is given the large graph directly (the explorer itself asks for at most 400
// nodes), then force-graph's default painting of the same graph is measured in the same run.
constexpr char kBenchSetup[] = R"JS(
  let seed = 7;
  const draw = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const kinds = ['Decision', 'Attempt', 'File', 'Note', 'Interface', 'Person', 'Repo'];
  const nodes = Array.from({ length: 5000 }, (_, i) => ({ id: 'n' + i, kind: kinds[i % 7], label: 'Bench node number ' + i, h: draw() }));
  const links = Array.from({ length: 10000 }, () => ({ source: 'n' + Math.floor(draw() * 5000), target: 'n' + Math.floor(draw() * 5000),
                                                      edge_type: 'RELATES_TO', g: draw() }));
  window.qvBenchGraph = () => ({ nodes: nodes.map((n) => ({ ...n })), links: links.map((l) => ({ ...l })) });
  window.qvPercentile = (values, p) => { const s = [...values].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
  // Frame intervals while `step` runs each frame, until `until()` or `limitMs`.
  window.qvFrames = (step, until, limitMs) => new Promise((resolve) => {
    const intervals = []; let last = performance.now(); const start = last;
    const tick = (now) => {
      intervals.push(now - last); last = now; step(now - start);
      if (until() || now - start > limitMs) resolve(intervals); else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  // Lays out the large graph on `fg`, then pans and zooms it for three seconds.
  window.qvMeasure = async (fg) => {
    let first = null, stopped = null;
    const t0 = performance.now();
    fg.onRenderFramePost(() => { if (first === null) first = performance.now(); }).onEngineStop(() => { stopped = performance.now(); });
    fg.graphData(window.qvBenchGraph());
    const layout = await window.qvFrames(() => {}, () => stopped !== null, 25000);
    fg.zoomToFit(0, 50);
    const k = fg.zoom();
    const pan = await window.qvFrames((t) => { fg.centerAt(Math.sin(t / 500) * 300, Math.cos(t / 700) * 200); fg.zoom(k * (1.2 + Math.sin(t / 400))); },
                                      () => false, 3000);
    return { layout, pan, first: first - t0, cooldown: (stopped ?? performance.now()) - t0 };
  };
  // "ours" measures the explorer's canvas; "plain" a second instance with the library's default painting,
  // the same forces and size, while the first one pauses.
  window.qvRun = (which, done) => {
    try {
      const box = document.querySelector('.graph-canvas');
      let fg = box.graph, cleanup = () => {};
      if (which === 'plain') {
        const holder = document.createElement('div');
        holder.style.position = 'absolute';
        holder.style.inset = '0';
        box.parentElement.appendChild(holder);
        box.graph.pauseAnimation();
        const rect = box.getBoundingClientRect();
        fg = new box.graphLibrary(holder).width(rect.width).height(rect.height).autoPauseRedraw(false).cooldownTicks(200);
        fg.d3Force('charge').strength(-260);
        fg.d3Force('link').distance(48);
        cleanup = () => { fg._destructor(); holder.remove(); box.graph.resumeAnimation(); };
      }
      window.qvMeasure(fg).then((r) => { cleanup(); done(r); }, (e) => done(String(e) + ' ' + e.stack));
    } catch (e) { done(String(e) + ' ' + e.stack); }
  };
)JS";

// Measures the explorer's own canvas and then the library's default painting, and prints frame
// rates and their ratios. It sets no limit on the speed: only a step or a script that fails makes
// the test fail.
TEST(GraphViews, CanvasOfFiveThousandNodes) {
  TempDir folder;
  // As root the engine's server runs as "postgres", which must reach the data directory inside this folder.
  fs::permissions(folder.path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  LocalIdentity identity(folder.path());
  fs::path home = folder.path() / "home";
  fs::create_directories(home);
  Environment environment{{"PATH", identity.bin().string() + ":" + std::getenv("PATH")},
                          {"HOME", home.string()},
                          {"XDG_DATA_HOME", (home / ".local/share").string()},
                          {"XDG_CACHE_HOME", (home / ".cache").string()},
                          {"QUORVANE_DATA_DIR", (folder.path() / "data").string()},
                          {"QUORVANE_GRAPH_PORT", std::to_string(free_port())}};
  App app({environment});
  sign_in(app, identity);
  Json up = app.invoke("graph_up");
  if (!up.contains("ok")) GTEST_SKIP() << "the local graph engine cannot run here: " << up.dump();
  std::string url = ok(app, "graph_mcp_config", {{"kgUrl", nullptr}})["kg_url"];
  // A single real node is enough here, as the large graph is handed to the canvas in the page and
  // never enters the database.
  run_mcp(folder.path(), url, "ws-bench", "bench", {call("kg.remember", {{"label", "seed"}, {"body", "so the map shows"}})});
  app.execute("localStorage.setItem('quorvane:graph-enabled', '1'); location.reload();");
  ASSERT_TRUE(app.wait_until("document.querySelector('.qrv-app') !== null && window.__QUORVANE_IPC__ !== undefined", 20s));
  app.execute(kHelpers);
  ASSERT_TRUE(app.wait_until("!!document.querySelector('button[aria-label=\"Open the Graph Explorer\"]')", 20s));
  app.execute("qvPressLabel('Open the Graph Explorer');");
  // Waits for the library's instance on the container and not just for the element, because the
  // measuring script takes hold of it there.
  ASSERT_TRUE(app.wait_until("!!(document.querySelector('.graph-canvas') || {}).graph", 20s));
  // Set up after the reload, which would have removed it. The generator starts from a fixed
  // number, so each run measures the same graph, and each measurement gets fresh copies, since
  // force-graph writes positions and node references into the objects it is given.
  app.execute(kBenchSetup);

  // The last argument is the callback that ends the asynchronous script. A failure in the page
  // comes back through it as a string, which is why the results are checked for being objects.
  auto run = [&](const std::string& which) {
    return app.execute_async("window.qvRun(" + Json(which).dump() + ", arguments[0]);");
  };
  // Answers the median as frames per second and the 95th percentile in milliseconds, so a higher
  // first value and a lower second one are better. It needs at least two intervals, because the
  // first is dropped.
  auto summary = [](const Json& intervals) {
    std::vector<double> v = intervals.get<std::vector<double>>();
    v.erase(v.begin());  // the first interval includes the setup
    std::sort(v.begin(), v.end());
    // With 180 intervals the median is the entry at 90 and the 95th percentile the one at 171.
    double median = v[v.size() / 2], p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
    // A median interval of 16.7 ms comes out as about 60 frames per second.
    return std::pair{1000.0 / median, p95};
  };
  // Goes first and leaves the large graph in the explorer's canvas, which is what the screenshot
  // then shows.
  Json ours = run("ours");
  ASSERT_TRUE(ours.is_object()) << ours.dump();
  app.screenshot("graph-canvas-5k-dark");
  // Builds a second instance over the first with the same size, forces and 200 ticks, and pauses
  // the first one meanwhile so that the two do not share the frame time. Afterwards it is removed
  // and the explorer's canvas resumes.
  Json plain = run("plain");
  ASSERT_TRUE(plain.is_object()) << plain.dump();
  // The layout figures cover the frames until the engine stops or 25 seconds have passed; the pan
  // figures cover the three seconds of moving and zooming after it.
  auto [layout_fps, layout_p95] = summary(ours["layout"]);
  auto [pan_fps, pan_p95] = summary(ours["pan"]);
  auto [plain_layout_fps, plain_layout_p95] = summary(plain["layout"]);
  auto [plain_pan_fps, plain_pan_p95] = summary(plain["pan"]);
  std::printf("graph_canvas_5k_layout_median: %.1f fps\n", layout_fps);
  std::printf("graph_canvas_5k_layout_p95: %.1f ms\n", layout_p95);
  std::printf("graph_canvas_5k_pan_median: %.1f fps\n", pan_fps);
  std::printf("graph_canvas_5k_pan_p95: %.1f ms\n", pan_p95);
  std::printf("graph_canvas_5k_first_frame: %.0f ms\n", ours["first"].get<double>());
  // If the layout had not stopped by the end of the pan, the time up to that moment stands in, so
  // a value of 28 seconds or more means it ran into its limit.
  std::printf("graph_canvas_5k_cooldown: %.0f ms\n", ours["cooldown"].get<double>());
  std::printf("graph_canvas_5k_default_layout_median: %.1f fps\n", plain_layout_fps);
  std::printf("graph_canvas_5k_default_pan_median: %.1f fps\n", plain_pan_fps);
  // Above 1 the explorer's painting is the faster one: 30 frames per second against 20 prints
  // 1.50.
  std::printf("graph_canvas_5k_layout_ratio: %.2f x\n", layout_fps / plain_layout_fps);
  std::printf("graph_canvas_5k_pan_ratio: %.2f x\n", pan_fps / plain_pan_fps);
  (void)plain_layout_p95;
  (void)plain_pan_p95;
  // Stops the engine while its data folder still exists.
  ok(app, "graph_down");
}

}  // namespace
}  // namespace e2e
