// The grounding hooks as the agent tools run them: the exact commands written into a temporary home's
// Claude Code and Codex files, run under /bin/sh with each tool's hook input, starting the real graph
// server; and the generated OpenCode plugin imported under Node with a stand-in for OpenCode's `$`.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "core/child_process.h"
#include "desktop/hooks/ground_hooks.h"
#include "kg/client/test_support/test_database.h"
#include "kg/knowledge_graph.h"
#include "pty/pty_test_support.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using hooks::Json;
using Env = std::vector<std::pair<std::string, std::string>>;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Takes the last group listed under the event and the first hook inside it, so groups that stand
// earlier in the array do not affect the result.
std::string last_command(const fs::path& file, const std::string& event) {
  return Json::parse(read_text(file))["hooks"][event].back()["hooks"][0]["command"].get<std::string>();
}

// A port on which nothing listens.
int closed_port() {
  // The address keeps port 0, so bind lets the kernel pick a free port and getsockname reads back
  // which one. listen is never called, and the close gives the port up, so a connection to it is
  // refused rather than left waiting.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // getsockname reads this as the size of the buffer and writes the real address size back, so it
  // must be set before the call.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Gives each test a home directory of its own. The installer is passed no directory, so HOME must
// already point at the temporary one when a test body runs; home stands before home_env because
// the latter's initializer reads its path.
class GraphHooksRun : public ::testing::Test {
 protected:
  pty::testing::TempDir home;
  pty::testing::ScopedEnv home_env{"HOME", home.path().string()};

  // Runs one hook command as a tool would, with the hook input on stdin. The pane variables are
  // removed first because the tests may themselves be started from inside a pane, which would turn
  // the outside cases into inside ones. The inside cases name the same variables in env, so they
  // rely on env being applied over the removal.
  core::ChildOutcome sh(const std::string& command, const std::string& input, Env env) {
    auto outcome = core::run_child({"/bin/sh", "-c", command},
                                   {.env = std::move(env),
                                    .unset_env = {"QUORVANE_PANE_ID", "QUORVANE_KG_URL", "QUORVANE_WORKSPACE_ID",
                                                  "QUORVANE_AGENT_NAME"},
                                    .stdin_text = input,
                                    .deadline = std::chrono::seconds(10)});
    // ASSERT cannot be used in a function that returns a value, so a failed run is recorded here
    // and the caller goes on with an empty outcome.
    EXPECT_TRUE(outcome) << outcome.error().message;
    return outcome ? *outcome : core::ChildOutcome{};
  }
};

// One install writes both tools' files, and each stored command is then run outside a pane, inside
// one and against a dead engine.
TEST_F(GraphHooksRun, TheInstalledCommandsGroundInsideAPaneAndStayQuietOtherwise) {
  KG_REQUIRE_SERVER(db);
  ASSERT_TRUE(kg::KnowledgeGraph::connect_lazy(db.url())->ensure_event_schema());
  // The workspace must equal the QUORVANE_WORKSPACE_ID of the pane below, or grounding would not
  // find this node.
  db.exec("INSERT INTO kg_node (kind, label, body, workspace_id) VALUES "
          "('Decision', 'Retry budget', 'Three tries with jitter', 'ws1')");
  auto installed = hooks::graph_ground_hook(true, QUORVANE_MCP_BINARY, db.url());
  ASSERT_TRUE(installed) << installed.error().message;

  const fs::path claude = home.path() / ".claude/settings.json";
  const fs::path codex = home.path() / ".codex/hooks.json";
  struct Tool {
    std::string name;
    fs::path file;
    std::string input;  // the tool's own UserPromptSubmit hook input
  };
  // The inputs differ in their extra fields but ask the same question, so both tools must get the
  // same grounding line.
  const std::vector<Tool> tools = {
      {"claude", claude,
       R"({"session_id":"s1","transcript_path":"/tmp/t.jsonl","cwd":"/w","hook_event_name":"UserPromptSubmit",)"
       R"("prompt":"How should the retry budget work?"})"},
      {"codex", codex,
       R"({"session_id":"s2","turn_id":"t1","cwd":"/w","hook_event_name":"UserPromptSubmit","model":"gpt-5",)"
       R"("prompt":"How should the retry budget work?"})"},
  };
  const Env pane = {{"QUORVANE_PANE_ID", "p1"}, {"QUORVANE_WORKSPACE_ID", "ws1"}};
  for (const auto& tool : tools) {
    std::string ground = last_command(tool.file, "UserPromptSubmit");
    // With no pane id the command must still succeed, and print nothing even though the node would
    // match.
    auto outside = sh(ground, tool.input, {});
    EXPECT_TRUE(outside.succeeded()) << tool.name;
    EXPECT_EQ(outside.out, "") << tool.name;

    auto inside = sh(ground, tool.input, pane);
    EXPECT_TRUE(inside.succeeded()) << tool.name << inside.err;
    EXPECT_NE(inside.out.find("- [Decision] Retry budget: Three tries with jitter"), std::string::npos)
        << tool.name << ": " << inside.out;
    // The program started is a server that speaks JSON-RPC, while the hook's output has to be
    // plain text without any protocol message in it.
    EXPECT_EQ(inside.out.find("jsonrpc"), std::string::npos) << tool.name;

    auto endturn = sh(last_command(tool.file, "Stop"), R"({"hook_event_name":"Stop"})", pane);
    EXPECT_TRUE(endturn.succeeded() && endturn.out.empty()) << tool.name;
  }
  auto brief = sh(last_command(codex, "SessionStart"), R"({"hook_event_name":"SessionStart","source":"startup"})", pane);
  EXPECT_NE(brief.out.find("The quorvane-graph MCP tools are your shared, persistent memory"), std::string::npos);

  // A stopped engine: nothing printed, success, well inside the hook's time limit.
  Env stopped = pane;
  // This has to win over the working URL given at install time. If it did not, the node would be
  // found and the check for empty output would fail.
  stopped.emplace_back("QUORVANE_KG_URL", "postgres://quorvane@127.0.0.1:" + std::to_string(closed_port()) + "/kg");
  for (const auto& tool : tools) {
    // The bound of one second is far below the ten-second deadline in sh, so a command that hangs
    // until it is stopped fails here too.
    auto began = std::chrono::steady_clock::now();
    auto outcome = sh(last_command(tool.file, "UserPromptSubmit"), tool.input, stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1)) << tool.name;
    EXPECT_TRUE(outcome.succeeded()) << tool.name;
    EXPECT_EQ(outcome.out, "") << tool.name;
  }
}

// OpenCode's `$` runs a command line built from a template; this stand-in runs the same program with the
// same arguments and input through Node's child_process, and records every call.
constexpr std::string_view kPluginDriver = R"JS(
import { spawnSync } from "node:child_process";
const calls = [];
const $ = (strings, ...values) => {
  const call = { strings: [...strings], values, env: process.env };
  calls.push(call);
  const run = () => {
    const piped = call.strings[0] === "echo " && call.strings[1] === " | ";
    const program = piped ? call.values[1] : call.values[0];
    const word = call.strings.at(-1).trim();
    const done = spawnSync(program, [word], { env: call.env, input: piped ? call.values[0] + "\n" : "", encoding: "utf8" });
    return done.stdout ?? "";
  };
  const chain = {
    env(env) { call.env = env; return chain; },
    quiet() { return chain; },
    nothrow() { return chain; },
    text() { return Promise.resolve(run()); },
    then(resolve, reject) { return Promise.resolve(run()).then(resolve, reject); },
    catch(reject) { return Promise.resolve(run()).catch(reject); },
  };
  return chain;
};
const { QuorvaneGraph } = await import(process.argv[1]);
const hooks = await QuorvaneGraph({ $ });
const result = { names: Object.keys(hooks).sort(), system: [], parts: {} };
if (hooks["chat.message"]) {
  const system = { system: [] };
  await hooks["experimental.chat.system.transform"]({}, system);
  await hooks["experimental.chat.system.transform"]({}, system);
  result.system = system.system;
  for (const prompt of ["retry budget", "retry budg", "/retry budget now", "How should the retry budget work?"]) {
    const output = { parts: [{ type: "text", text: prompt }, { type: "file", text: 7 }] };
    await hooks["chat.message"]({}, output);
    result.parts[prompt] = output.parts.slice(2).map((part) => part.text);
  }
  await hooks.stop();
}
result.calls = calls.map((call) => call.strings.join("<>"));
console.log(JSON.stringify(result));
)JS";

TEST_F(GraphHooksRun, TheOpenCodePluginBriefsGroundsAndEndsTurnsOnlyInsideAPane) {
  KG_REQUIRE_SERVER(db);
  ASSERT_TRUE(kg::KnowledgeGraph::connect_lazy(db.url())->ensure_event_schema());
  db.exec("INSERT INTO kg_node (kind, label, body, workspace_id) VALUES "
          "('Decision', 'Retry budget', 'Three tries with jitter', 'ws1')");
  ASSERT_TRUE(hooks::graph_ground_hook(true, QUORVANE_MCP_BINARY, db.url()));
  const fs::path plugin = hooks::opencode_plugin_path();
  // Runs the driver against the installed plugin and returns the JSON it prints, or an empty
  // object after a failure.
  auto drive = [&](Env env) {
    // Script and path travel as quoted environment variables, so the shell does not reinterpret
    // the quotes and dollar signs in the JavaScript. With -e, Node puts the first extra argument
    // in process.argv[1], where the driver looks for the plugin. exec makes Node itself the
    // process that is waited for.
    auto outcome = sh("exec node --input-type=module -e \"$DRIVER\" \"$PLUGIN\"", "",
                      [&] {
                        env.emplace_back("DRIVER", std::string(kPluginDriver));
                        env.emplace_back("PLUGIN", plugin.string());
                        return env;
                      }());
    EXPECT_TRUE(outcome.succeeded()) << outcome.err;
    return outcome.succeeded() ? Json::parse(outcome.out) : Json::object();
  };

  // Outside a pane the plugin offers no hooks at all, so the driver skips its whole sequence and
  // no command is recorded.
  Json outside = drive({});
  EXPECT_EQ(outside["names"], Json::array());
  EXPECT_EQ(outside["calls"], Json::array());

  Json inside = drive({{"QUORVANE_PANE_ID", "p1"}, {"QUORVANE_WORKSPACE_ID", "ws1"}});
  EXPECT_EQ(inside["names"], Json({"chat.message", "experimental.chat.system.transform", "stop"}));
  // The driver passes one system object through the transform twice, and each pass appends one
  // entry.
  ASSERT_EQ(inside["system"].size(), 2u);
  // The workspace brief, then the memory instructions.
  std::string system = inside["system"][0].get<std::string>();
  // A missing brief gives npos, the largest value, and fails this comparison. Missing instructions
  // would let it pass, which is why the next check looks for them separately.
  EXPECT_LT(system.find("- Retry budget: Three tries with jitter"), system.find("The quorvane-graph MCP tools")) << system;
  EXPECT_NE(system.find("The quorvane-graph MCP tools"), std::string::npos) << system;
  EXPECT_EQ(inside["parts"]["retry budg"], Json::array()) << "11 characters";
  EXPECT_EQ(inside["parts"]["/retry budget now"], Json::array());
  // The driver drops the two parts it put in itself, so index 0 is the first part the plugin
  // added.
  EXPECT_NE(inside["parts"]["How should the retry budget work?"][0].get<std::string>().find("[Decision] Retry budget"),
            std::string::npos);
  // The brief ran once for both transforms; the 12-character prompt was grounded; the slash and short ones ran nothing.
  EXPECT_EQ(inside["calls"], Json({"<> brief", "echo <> | <> ground", "echo <> | <> ground", "<> endturn"}));
}

// Needs no database: without a pane id the plugin must return an empty object before it touches
// `$`, which is null here.
TEST(GraphHooksPlugin, APathWithAQuoteStillMakesAValidModule) {
  pty::testing::TempDir temp;
  fs::path file = temp.path() / "plugin.mjs";
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before Node reads it. Both kinds of quote appear in the path and double quotes in
  // the URL; one left unescaped inside a string literal would make the import fail.
  std::ofstream(file) << hooks::opencode_plugin_text("/opt/it's \"here\"/quorvane-mcp", "postgres://h/kg?a=\"b\"");
  auto outcome = core::run_child(
      {"node", "--input-type=module", "-e",
       "const m = await import(process.argv[1]); console.log(typeof m.QuorvaneGraph, JSON.stringify(await m.QuorvaneGraph({ $: null })));",
       file.string()},
      {.unset_env = {"QUORVANE_PANE_ID"}});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->out, "function {}\n") << outcome->err;
}

}  // namespace
}  // namespace desktop
