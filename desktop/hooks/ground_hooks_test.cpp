#include "desktop/hooks/ground_hooks.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/child_process.h"
#include "desktop/hooks/status_hooks.h"
#include "pty/pty_test_support.h"

namespace desktop::hooks {
namespace {

namespace fs = std::filesystem;
using pty::testing::ScopedEnv;
using pty::testing::TempDir;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

const std::string kUrl = "postgres://quorvane@127.0.0.1:15432/quorvane_kg";

class GroundHooks : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  fs::path claude() const { return home.path() / ".claude/settings.json"; }
  fs::path codex() const { return home.path() / ".codex/hooks.json"; }
  fs::path opencode() const { return home.path() / ".config/opencode/opencode.json"; }
  static std::vector<std::string> commands(const Json& document, const std::string& event) {
    std::vector<std::string> out;
    for (const auto& group : document["hooks"][event]) out.push_back(group["hooks"][0]["command"].get<std::string>());
    return out;
  }
};

TEST_F(GroundHooks, EnablingTwiceLeavesOneGroundingGroupAtTheEndOfEachEvent) {
  ASSERT_TRUE(install("claude"));
  ASSERT_TRUE(graph_ground_hook(true, "/opt/q/quorvane-mcp", kUrl));
  auto enabled = graph_ground_hook(true, "/opt/q/quorvane-mcp", kUrl);
  ASSERT_TRUE(enabled) << enabled.error().message;
  EXPECT_TRUE(*enabled);
  Json settings = Json::parse(read_text(claude()));
  auto prompt = commands(settings, "UserPromptSubmit");
  ASSERT_EQ(prompt.size(), 2u);
  EXPECT_TRUE(prompt[0].ends_with("# quorvane-managed-hook")) << "status hooks stay in place";
  EXPECT_EQ(prompt[1], "sh -c 'if [ -n \"$QUORVANE_PANE_ID\" ]; then QUORVANE_KG_URL=\"${QUORVANE_KG_URL:-" + kUrl +
                           "}\" exec \"/opt/q/quorvane-mcp\" ground; fi' # quorvane-graph-grounding");
  EXPECT_EQ(settings["hooks"]["UserPromptSubmit"][1]["hooks"][0]["timeout"], 5);
  EXPECT_TRUE(commands(settings, "Stop").back().find("\" endturn; fi'") != std::string::npos);
  Json codex_settings = Json::parse(read_text(codex()));
  EXPECT_EQ(commands(codex_settings, "SessionStart").size(), 1u);
  EXPECT_NE(commands(codex_settings, "SessionStart")[0].find("\" brief; fi'"), std::string::npos);

  ASSERT_TRUE(graph_ground_hook(false, "", kUrl));
  settings = Json::parse(read_text(claude()));
  EXPECT_EQ(commands(settings, "UserPromptSubmit").size(), 1u);
  EXPECT_FALSE(Json::parse(read_text(codex())).contains("hooks") &&
               Json::parse(read_text(codex()))["hooks"].contains("SessionStart"));
}

TEST_F(GroundHooks, FilesThatAreNotStrictJsonStayUntouched) {
  write_text(codex(), "{ not json");
  ASSERT_TRUE(graph_ground_hook(true, "/opt/q/quorvane-mcp", kUrl)) << "a broken Codex file only warns";
  EXPECT_EQ(read_text(codex()), "{ not json");
  EXPECT_TRUE(fs::exists(claude()));
  EXPECT_TRUE(fs::exists(opencode()));

  write_text(claude(), "{\"a\":1,}");
  EXPECT_FALSE(graph_ground_hook(true, "/opt/q/quorvane-mcp", kUrl));
  EXPECT_FALSE(graph_ground_hook(false, "", kUrl));
  EXPECT_EQ(read_text(claude()), "{\"a\":1,}");

  for (std::string bad : {"postgres://h/db'; rm -rf ~", "postgres://h/$(id)", "postgres://h/}x", "postgres://h/\"x"}) {
    fs::remove(claude());
    EXPECT_FALSE(graph_ground_hook(true, "/opt/q/quorvane-mcp", bad)) << bad;
    EXPECT_FALSE(fs::exists(claude())) << bad;
  }
}

TEST_F(GroundHooks, OpenCodeGetsItsServerEntryAndPlugin) {
  ASSERT_TRUE(graph_ground_hook(true, "/opt/q/quorvane-mcp", kUrl));
  EXPECT_EQ(read_text(opencode()),
            "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"mcp\": {\n    \"quorvane-graph\": {\n"
            "      \"command\": [\n        \"/opt/q/quorvane-mcp\"\n      ],\n      \"enabled\": true,\n"
            "      \"environment\": {\n        \"QUORVANE_KG_URL\": \"" + kUrl + "\"\n      },\n"
            "      \"type\": \"local\"\n    }\n  }\n}");
  EXPECT_NE(read_text(opencode_plugin_path()).find("const MCP = \"/opt/q/quorvane-mcp\";\nconst KG_URL = \"" + kUrl +
                                                   "\";\n\nexport const QuorvaneGraph"),
            std::string::npos);
  graph_ground_hook(false, "", kUrl);
  EXPECT_EQ(read_text(opencode()), "{\n  \"$schema\": \"https://opencode.ai/config.json\"\n}");
  EXPECT_FALSE(fs::exists(opencode_plugin_path()));

  fs::remove(opencode());
  fs::path jsonc = home.path() / ".config/opencode/opencode.jsonc";
  write_text(jsonc, "{ // mine\n}");
  EXPECT_TRUE(graph_ground_hook(true, "/opt/q/quorvane-mcp", kUrl));
  EXPECT_EQ(read_text(jsonc), "{ // mine\n}") << "comments: refused and left alone";
  EXPECT_FALSE(fs::exists(opencode()));
}

TEST_F(GroundHooks, TheWrittenCommandRunsTheServerOnlyInsideAPane) {
  // A stand-in server that reports its word, its URL and its input.
  fs::path server = home.path() / "bin/quorvane-mcp";
  write_text(server, "#!/bin/sh\nprintf '%s|%s|' \"$1\" \"$QUORVANE_KG_URL\"\ncat\n");
  ::chmod(server.c_str(), 0755);
  ASSERT_TRUE(graph_ground_hook(true, server.string(), kUrl));
  std::string command = commands(Json::parse(read_text(claude())), "UserPromptSubmit").back();
  const std::string input = R"({"prompt":"hello there agent"})";
  auto run = [&](std::vector<std::pair<std::string, std::string>> env, std::vector<std::string> unset) {
    auto outcome = core::run_child({"/bin/sh", "-c", command}, {.env = env, .unset_env = unset, .stdin_text = input});
    EXPECT_TRUE(outcome && outcome->succeeded());
    return outcome ? outcome->out : "";
  };
  EXPECT_EQ(run({}, {"QUORVANE_PANE_ID", "QUORVANE_KG_URL"}), "");
  EXPECT_EQ(run({{"QUORVANE_PANE_ID", ""}}, {"QUORVANE_KG_URL"}), "");
  EXPECT_EQ(run({{"QUORVANE_PANE_ID", "p1"}}, {"QUORVANE_KG_URL"}), "ground|" + kUrl + "|" + input);
  EXPECT_EQ(run({{"QUORVANE_PANE_ID", "p1"}, {"QUORVANE_KG_URL", "postgres://team/kg"}}, {}),
            "ground|postgres://team/kg|" + input);
}

}  // namespace
}  // namespace desktop::hooks
