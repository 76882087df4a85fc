/*
 * Runs install, uninstall and status on real files under a temporary HOME and compares the
 * resulting text byte for byte. Fixture texts hold placeholders that expand() fills with the
 * current hook commands, so a change of the command's wording does not touch them. Further tests
 * check refused input, symlinks and file modes, a process killed in the middle of its edits, and
 * the installed command run by real shells. The last of these needs jq and bash on the machine.
 */
#include "desktop/hooks/status_hooks.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "core/child_process.h"
#include "pty/pty_test_support.h"

namespace desktop::hooks {
namespace {

using pty::testing::ScopedEnv;
using pty::testing::TempDir;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Fixture texts name the status commands as @Event@, standing for the command's JSON string.
std::string expand(std::string text, std::string_view agent) {
  // dump() of a string gives the quotes and escapes as well, so a fixture writes @Stop@ without
  // quotes around it. The search goes on behind the inserted text, which is therefore not scanned
  // again.
  for (auto event : kStatusEvents) {
    const std::string mark = "@" + std::string(event) + "@";
    const std::string quoted = Json(status_hook_command(agent, event)).dump();
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + quoted.size())) {
      text.replace(at, mark.size(), quoted);
    }
  }
  return text;
}

// Points HOME at a fresh folder for each test. home_ has to be declared before home_var_, because
// members are initialised in declaration order and the variable's value is taken from the folder's
// path.
class SettingsHome : public ::testing::Test {
 protected:
  std::filesystem::path claude_file() const { return home_.path() / ".claude/settings.json"; }
  std::filesystem::path codex_file() const { return home_.path() / ".codex/hooks.json"; }

  TempDir home_;
  ScopedEnv home_var_{"HOME", home_.path().string()};
};

// What install writes when there is no layout to follow: two-blank indent and no line break at the
// end. The events and the members of each entry are in alphabetical order, because nlohmann::json
// keeps object keys sorted, and not in the order of kStatusEvents.
constexpr std::string_view kFreshClaude = R"({
  "hooks": {
    "Notification": [
      {
        "hooks": [
          {
            "command": @Notification@,
            "type": "command"
          }
        ]
      }
    ],
    "SessionStart": [
      {
        "hooks": [
          {
            "command": @SessionStart@,
            "type": "command"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": @Stop@,
            "type": "command"
          }
        ]
      }
    ],
    "UserPromptSubmit": [
      {
        "hooks": [
          {
            "command": @UserPromptSubmit@,
            "type": "command"
          }
        ]
      }
    ]
  }
})";

// The user's own layout: four-blank indent, keys in their order, numbers no double can hold, escapes,
// another tool's group, an earlier cockpit group, a user group that carries the marker, an empty event.
constexpr std::string_view kUserFile = R"({
    "zeta": 1.0000000000000000000001,
    "model": "opus\u00e9\/",
    "hooks": {
        "Stop": [
            {"hooks": [{"type": "command", "command": "other-tool stop"}]}
        ],
        "SessionStart": [
            {
                "hooks": [
                    {"type": "command", "command": "my own # quorvane-managed-hook copy"}
                ]
            }
        ],
        "PreToolUse": []
    },
    "alpha": [1e400, -0.0, 12345678901234567890123]
}
)";

// Shows each way an event can be treated. Stop keeps the other tool's group and gets the new one
// behind it; the marked group in SessionStart is replaced, although its command is the user's own;
// PreToolUse is not listed in the edit and stays empty. The two missing events go to the end of
// `hooks` in kStatusEvents order, UserPromptSubmit before Notification. New text follows the
// file's four-blank indent.
constexpr std::string_view kUserFileInstalled = R"({
    "zeta": 1.0000000000000000000001,
    "model": "opus\u00e9\/",
    "hooks": {
        "Stop": [
            {"hooks": [{"type": "command", "command": "other-tool stop"}]},
            {
                "hooks": [
                    {
                        "command": @Stop@,
                        "type": "command"
                    }
                ]
            }
        ],
        "SessionStart": [
            {
                "hooks": [
                    {
                        "command": @SessionStart@,
                        "type": "command"
                    }
                ]
            }
        ],
        "PreToolUse": [],
        "UserPromptSubmit": [
            {
                "hooks": [
                    {
                        "command": @UserPromptSubmit@,
                        "type": "command"
                    }
                ]
            }
        ],
        "Notification": [
            {
                "hooks": [
                    {
                        "command": @Notification@,
                        "type": "command"
                    }
                ]
            }
        ]
    },
    "alpha": [1e400, -0.0, 12345678901234567890123]
}
)";

// What uninstalling leaves of the installed user file: the other tool's group, in its own bytes.
constexpr std::string_view kUserFileUninstalled = R"({
    "zeta": 1.0000000000000000000001,
    "model": "opus\u00e9\/",
    "hooks": {
        "Stop": [
            {"hooks": [{"type": "command", "command": "other-tool stop"}]}
        ]
    },
    "alpha": [1e400, -0.0, 12345678901234567890123]
}
)";

// One run of install or uninstall on a given file. With `after` empty the expected text is
// `before`, and with both empty no file may appear.
struct EditCase {
  const char* name;
  std::optional<std::string_view> before;  // none: no file
  bool install;
  std::optional<std::string_view> after;   // none: the file stays as it was (or missing)
};

// In the one-line case the only group of Stop carries the marker, so the array becomes empty and
// is dropped. Keep was empty from the start and goes too, since uninstall drops empty events
// whatever their name, which leaves `"hooks":{}`.
const EditCase kEditCases[] = {
    {"install into a missing file", std::nullopt, true, kFreshClaude},
    {"uninstall from a missing file", std::nullopt, false, std::nullopt},
    {"install into the user's file", kUserFile, true, kUserFileInstalled},
    {"install again changes nothing", kUserFileInstalled, true, std::nullopt},
    {"uninstall keeps every other byte", kUserFileInstalled, false, kUserFileUninstalled},
    {"uninstall without hooks leaves the file alone", R"({"b": 2, "a": 1})", false, std::nullopt},
    {"uninstall from one line", R"({"hooks":{"Stop":[{"hooks":[{"command":"x # quorvane-managed-hook"}]}],"Keep":[]},"a":1})",
     false, R"({"hooks":{},"a":1})"},
    {"install into an empty object", "{}", true, kFreshClaude},
    {"install replaces hooks of the wrong type", "{\n  \"hooks\": 3\n}", true, kFreshClaude},
    {"uninstall from a top level that is not an object", "[1, 2]", false, std::nullopt},
};

TEST_F(SettingsHome, InstallAndUninstallChangeOnlyTheOwnedGroups) {
  for (const auto& c : kEditCases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the folder, so a file from the case before cannot stand in for a
    // missing one, and install has to create the folder itself.
    std::filesystem::remove_all(home_.path() / ".claude");
    if (c.before) write_text(claude_file(), expand(std::string(*c.before), "claude"));
    auto result = c.install ? install("claude") : uninstall("claude");
    ASSERT_TRUE(result) << result.error().message;
    if (!c.before && !c.after) {
      EXPECT_FALSE(std::filesystem::exists(claude_file()));
    } else {
      EXPECT_EQ(read_text(claude_file()), expand(std::string(c.after ? *c.after : *c.before), "claude"));
    }
  }
}

TEST_F(SettingsHome, RefusedFilesAreNeverWritten) {
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"comment", "{\n  // mine\n  \"a\": 1\n}", "line 2, column 3"},
      {"trailing comma", R"({"a": 1,})", "expected a member name"},
      {"invalid UTF-8", "{\"a\": \"\xC3\x28\"}", "invalid UTF-8"},
      {"repeated top-level key", R"({"hooks": {}, "hooks": {}})", "repeats the key \"hooks\""},
      {"repeated event", R"({"hooks": {"Stop": [], "Stop": []}})", "repeats the key \"Stop\""},
      {"repeated key spelled with an escape", R"({"hooks": {}, "hook\u0073": 1})", "repeats the key"},
      {"nothing after the value", R"({} {})", "unexpected text after"},
  };
  for (const auto& c : cases) {
    for (bool installing : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (installing ? " (install)" : " (uninstall)"));
      write_text(claude_file(), c.text);
      auto result = installing ? install("claude") : uninstall("claude");
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().message.find(claude_file().string()), std::string::npos) << result.error().message;
      EXPECT_NE(result.error().message.find(c.message), std::string::npos) << result.error().message;
      EXPECT_EQ(read_text(claude_file()), c.text);
      EXPECT_FALSE(status("claude"));
    }
  }
  // Install needs an object to put `hooks` into, so it refuses an array. Uninstall has nothing to
  // remove from one and succeeds without a change, as the edit table expects.
  write_text(claude_file(), "[1]");
  auto refused = install("claude");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("top level is not a JSON object"), std::string::npos);
  EXPECT_EQ(read_text(claude_file()), "[1]");
}

// Agent names are matched exactly: another case, another tool and the empty name all fail with the
// name in the message. status() has no error to return and answers false.
TEST_F(SettingsHome, UnknownAgentsAreRefused) {
  for (const char* agent : {"Claude", "opencode", ""}) {
    ASSERT_FALSE(install(agent));
    EXPECT_EQ(install(agent).error().message, "unknown agent: " + std::string(agent));
    EXPECT_EQ(uninstall(agent).error().message, "unknown agent: " + std::string(agent));
    EXPECT_FALSE(status(agent));
  }
}

TEST_F(SettingsHome, StatusLooksAtSessionStartAlone) {
  EXPECT_FALSE(status("codex"));
  ASSERT_TRUE(install("codex"));
  EXPECT_TRUE(status("codex"));
  EXPECT_TRUE(std::filesystem::exists(codex_file()));
  EXPECT_FALSE(std::filesystem::exists(claude_file()));

  // The other three events still hold managed groups here, yet status must be false without
  // SessionStart.
  Json only_others = Json::parse(read_text(codex_file()));
  only_others["hooks"].erase("SessionStart");
  write_text(codex_file(), only_others.dump());
  EXPECT_FALSE(status("codex"));

  // Now a single managed group is the whole content. Uninstall empties SessionStart and drops it,
  // so just the empty `hooks` object remains, still on one line.
  write_text(codex_file(), Json{{"hooks", {{"SessionStart", {status_hook_group("codex", "SessionStart")}}}}}.dump());
  EXPECT_TRUE(status("codex"));
  ASSERT_TRUE(uninstall("codex"));
  EXPECT_FALSE(status("codex"));
  EXPECT_EQ(read_text(codex_file()), R"({"hooks":{}})");
}

TEST_F(SettingsHome, WritesAreAtomicKeepTheModeFollowLinksAndSkipNoChange) {
  auto target = home_.path() / "dotfiles/claude.json";
  write_text(target, R"({"theme": "dark"})");
  ::chmod(target.c_str(), 0600);
  std::filesystem::create_directories(claude_file().parent_path());
  // A relative link is resolved from the folder that holds it, here .claude, hence the `..`. The
  // edit must change the file behind the link and leave the link itself in place.
  std::filesystem::create_symlink("../dotfiles/claude.json", claude_file());

  ASSERT_TRUE(install("claude"));
  EXPECT_TRUE(std::filesystem::is_symlink(claude_file()));
  EXPECT_TRUE(status("claude"));
  EXPECT_TRUE(Json::parse(read_text(target)).contains("theme"));
  struct stat first {};
  ASSERT_EQ(::stat(target.c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 07777, 0600u);

  ASSERT_TRUE(install("claude"));  // nothing changes: the file is not rewritten
  struct stat second {};
  ASSERT_EQ(::stat(target.c_str(), &second), 0);
  // Replacing a file by renaming a new one over it gives the path another inode, so an equal
  // number shows that the second install did not replace it.
  EXPECT_EQ(second.st_ino, first.st_ino);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
}

// Killed at any moment of its work, a process that keeps installing and uninstalling leaves a file that
// parses and still holds the user's keys.
TEST_F(SettingsHome, KilledEditsLeaveAWholeFile) {
  write_text(claude_file(), "{\n  \"user\": {\"keep\": [1, 2, 3]},\n  \"theme\": \"dark\"\n}\n");
  // The fixed seed repeats the same delays on every run, each between 1000 and 20999 microseconds.
  // Where in an edit the kill lands still depends on the scheduler, hence the 20 rounds.
  std::mt19937 random(20);
  for (int round = 0; round < 20; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child must never leave this loop, or it would go on running the remaining tests as a
      // second copy of the test program.
      for (;;) {
        (void)install("claude");
        (void)uninstall("claude");
      }
    }
    ::usleep(1000 + random() % 20000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been killed and reaped by now, so nothing writes while the file is read. It
    // may hold the hooks or not, depending on the moment of the kill; only the user's keys are
    // certain.
    auto document = read_json_object(claude_file());
    ASSERT_TRUE(document) << "round " << round << ": " << document.error().message;
    EXPECT_EQ((*document)["user"]["keep"], Json::array({1, 2, 3}));
    EXPECT_EQ((*document)["theme"], "dark");
  }
}

// The command as an agent tool reads it back runs under dash and bash: inside a pane it appends one
// line that jq parses, outside it appends nothing; it exits 0 either way.
TEST_F(SettingsHome, TheInstalledCommandRunsUnderDashAndBash) {
  ASSERT_TRUE(install("claude"));
  auto read_back = core::run_child({"jq", "-r", ".hooks.UserPromptSubmit[0].hooks[0].command", claude_file().string()});
  ASSERT_TRUE(read_back && read_back->succeeded());
  // jq -r prints the decoded string followed by a line break, which is cut off here. An empty
  // output would make size() - 1 wrap round, but the success check and the installed command rule
  // that out.
  std::string command = read_back->out.substr(0, read_back->out.size() - 1);
  EXPECT_EQ(command, status_hook_command("claude", "UserPromptSubmit"));

  const auto log = home_.path() / ".quorvane/hooks.jsonl";
  // The hook appends with `>>`, which creates the file but not its folder.
  std::filesystem::create_directories(log.parent_path());
  for (const char* shell : {"/bin/sh", "bash"}) {
    SCOPED_TRACE(shell);
    // Each shell starts without a log, so the check for no output and the count of one line
    // concern that shell alone.
    std::filesystem::remove(log);
    core::ChildOptions outside;
    // The tests may themselves be run inside a pane, where the variable would be inherited.
    outside.unset_env = {"QUORVANE_PANE_ID"};
    auto quiet = core::run_child({shell, "-c", command}, outside);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->exit_status, 0);
    EXPECT_FALSE(std::filesystem::exists(log));

    core::ChildOptions inside;
    inside.env = {{"QUORVANE_PANE_ID", "6f1d2c1e-93a4-4c1b-9d0e-1a2b3c4d5e6f"}};
    auto ran = core::run_child({shell, "-c", command}, inside);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_status, 0);
    auto parsed = core::run_child({"jq", "-c", ".", log.string()});
    ASSERT_TRUE(parsed && parsed->succeeded()) << read_text(log);
    Json line = Json::parse(parsed->out);
    EXPECT_EQ(line["agent"], "claude");
    EXPECT_EQ(line["event"], "UserPromptSubmit");
    EXPECT_EQ(line["pane_id"], "6f1d2c1e-93a4-4c1b-9d0e-1a2b3c4d5e6f");
    EXPECT_TRUE(line["time"].is_number_integer());
    // jq -c prints one line per JSON value, so a single line break means that the hook appended
    // exactly one record.
    EXPECT_EQ(std::count(parsed->out.begin(), parsed->out.end(), '\n'), 1);
  }
}

}  // namespace
}  // namespace desktop::hooks
