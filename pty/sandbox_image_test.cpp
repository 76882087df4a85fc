#include "pty/sandbox_image.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pty/container_test_support.h"
#include "pty/themes.h"

namespace pty::container {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

TEST(SandboxImage, RecipeIsTheFixedText) {
  const std::string_view recipe = dockerfile();
  EXPECT_TRUE(recipe.starts_with("FROM node:22-bookworm-slim\n\nRUN apt-get update"));
  EXPECT_TRUE(recipe.ends_with("ENV QUORVANE_CONTAINER=1\nCMD [\"bash\", \"--init-file\", \"/etc/quorvane/init.bash\", \"-i\"]\n"));
  EXPECT_NE(recipe.find("\n    ca-certificates curl git jq less openssh-client procps python3 make g++ \\\n"), std::string::npos);
  EXPECT_NE(recipe.find("\n && rm -rf /var/lib/apt/lists/*\n"), std::string::npos);
  EXPECT_NE(recipe.find("\nRUN git config --system safe.directory '*'\n"), std::string::npos);
  EXPECT_EQ(recipe.find("\t"), std::string::npos);
  EXPECT_EQ(recipe.find(" \n"), std::string::npos) << "no trailing blanks";

  const std::string script = init_script();
  EXPECT_TRUE(script.starts_with("[ -f \"$HOME/.bashrc\" ] && . \"$HOME/.bashrc\"\n"));
  EXPECT_TRUE(script.ends_with("  unset _quorvane_launch\nfi\n"));
}

TEST(SandboxImage, HookSettingsAreTheFixedSortedText) {
  const std::string& settings = claude_hook_settings();
  EXPECT_EQ(settings.size(), 1631u);
  EXPECT_FALSE(settings.ends_with("\n"));
  auto json = nlohmann::ordered_json::parse(settings);
  ASSERT_EQ(json.size(), 1u);
  std::vector<std::string> events;
  for (const auto& [event, groups] : json["hooks"].items()) {
    events.push_back(event);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].size(), 1u);
    const auto& hook = groups[0]["hooks"];
    ASSERT_EQ(hook.size(), 1u);
    EXPECT_EQ(hook[0].begin().key(), "command");
    EXPECT_EQ(hook[0]["type"], "command");
  }
  EXPECT_EQ(events, (std::vector<std::string>{"Notification", "SessionStart", "Stop", "UserPromptSubmit"}));
  EXPECT_EQ(json["hooks"]["Stop"][0]["hooks"][0]["command"],
            R"(sh -c '[ -n "$QUORVANE_PANE_ID" ] && printf "%s\n" "{\"time\":$(date +%s),\"agent\":\"claude\",\"event\":\"Stop\",\"pane_id\":\"$QUORVANE_PANE_ID\"}" >> ~/.quorvane/hooks.jsonl'; true # quorvane-managed-hook)");
  EXPECT_TRUE(settings.starts_with("{\n  \"hooks\": {\n    \"Notification\": [\n      {\n        \"hooks\": [\n"));
}

TEST(SandboxImage, HookCommandAppendsOneLineOnlyInsideAPane) {
  TempFolder home;
  ScopedEnv env("HOME", home.path().string());
  std::filesystem::create_directories(home.path() / ".quorvane");
  const std::string command =
      nlohmann::json::parse(claude_hook_settings())["hooks"]["UserPromptSubmit"][0]["hooks"][0]["command"];
  const std::string quoted = "'" + [&] {
    std::string escaped;
    for (char c : command) escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return escaped;
  }() + "'";

  EXPECT_EQ(std::system(("env -u QUORVANE_PANE_ID sh -c " + quoted).c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".quorvane" / "hooks.jsonl"));

  EXPECT_EQ(std::system(("QUORVANE_PANE_ID=pane-7 sh -c " + quoted).c_str()), 0);
  const std::string line = read_file(home.path() / ".quorvane" / "hooks.jsonl");
  ASSERT_TRUE(line.ends_with("}\n")) << line;
  auto record = nlohmann::ordered_json::parse(line);
  EXPECT_GT(record["time"].get<long long>(), 1700000000);
  EXPECT_EQ(record["agent"], "claude");
  EXPECT_EQ(record["event"], "UserPromptSubmit");
  EXPECT_EQ(record["pane_id"], "pane-7");
}

TEST(SandboxImage, Fnv1aMatchesKnownVectors) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
  };
  for (const auto& [input, hash] : cases) EXPECT_EQ(fnv1a64(input), hash) << input;
}

TEST(SandboxImage, TagHashesRecipeSettingsAndThemes) {
  std::string input(dockerfile());
  input += "\n" + claude_hook_settings() + "\n" + themes::fingerprint();
  char expected[32];
  std::snprintf(expected, sizeof expected, "quorvane-sandbox:%08x", static_cast<unsigned>(fnv1a64(input)));
  const std::string tag = image_tag();
  EXPECT_EQ(tag, expected);
  ASSERT_EQ(tag.size(), 17u + 8u);
  for (char c : tag.substr(17)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << tag;
  EXPECT_EQ(image_tag(), tag) << "equal inputs give the same reference";

  // One changed byte in a theme names another image.
  std::string changed = input;
  changed[changed.rfind("#ff9a52")] = '$';
  EXPECT_NE(fnv1a64(changed) & 0xffffffffULL, fnv1a64(input) & 0xffffffffULL);
}

TEST(SandboxImage, BuildContextHoldsRecipeSettingsAndThemes) {
  TempFolder home;
  ScopedEnv env("HOME", home.path().string());
  const auto stale = home.path() / ".quorvane" / "sandbox" / "Dockerfile";
  write_file(stale, "FROM scratch\nthis is longer than nothing and must go entirely\n");

  auto folder = write_build_context();
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, home.path() / ".quorvane" / "sandbox");
  EXPECT_EQ(read_file(*folder / "Dockerfile"), dockerfile());
  EXPECT_EQ(read_file(*folder / "claude-hook-settings.json"), claude_hook_settings());
  for (const auto& file : themes::files()) EXPECT_EQ(read_file(*folder / "themes" / file.file_name), file.content);
}

TEST(SandboxImage, BuildContextFailures) {
  {
    ScopedEnv env("HOME", std::nullopt);
    auto folder = write_build_context();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "HOME not set");
  }
  {
    // The hook settings cannot be written: the Dockerfile before it stays, the themes after it never come.
    TempFolder home;
    ScopedEnv env("HOME", home.path().string());
    const auto context = home.path() / ".quorvane" / "sandbox";
    std::filesystem::create_directories(context / "claude-hook-settings.json");
    auto folder = write_build_context();
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().message.find("claude-hook-settings.json"), std::string::npos);
    EXPECT_EQ(read_file(context / "Dockerfile"), dockerfile());
    EXPECT_FALSE(std::filesystem::exists(context / "themes"));
  }
}

}  // namespace
}  // namespace pty::container
