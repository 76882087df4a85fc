/*
 * Checks the start path from the inside out: the text of the launch line, the PATH, the assembled
 * command, and finally real panes. The early tests compare strings or run the line in bash, while
 * the last two start children through spawn. Settings come from this process's environment, so the
 * tests pin HOME, PATH, SHELL or TERM before calling the code that reads them.
 */
#include "pty/spawn.h"

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "pty/pty_test_support.h"

namespace pty {
namespace {

using testing::ScopedEnv;

TEST(LaunchLine, QuotesTheCommandAndWrapsASetupStep) {
  const std::string a = "printf '\\033[2m\xC2\xB7 quorvane: %s\\033[0m\\n' ";
  const std::string c =
      "; } || printf '\\033[33m\xC2\xB7 quorvane: setup exited %s, starting the agent anyway\\033[0m\\n' \"$?\"; ";
  // Sizes are in bytes, so the middle dot counts as two. They pin the expected text itself, as a
  // slip in these literals would otherwise be hard to see.
  ASSERT_EQ(a.size(), 41u);
  ASSERT_EQ(c.size(), 95u);
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> setup;
    std::string expected;
  };
  // The blank and empty set-ups must give the same line as none at all. "npm install" is quoted in
  // the echo but bare inside the braces, while make needs no quotes in either place.
  const Case cases[] = {
      {{"--resume", "a b"}, std::nullopt, "claude --resume 'a b'"},
      {{}, std::string("   "), "claude"},
      {{}, std::string(""), "claude"},
      {{"-p"}, std::string("  npm install  "), a + "'npm install'; { npm install" + c + "claude -p"},
      {{"it's"}, std::string("make"), a + "make; { make" + c + "claude 'it'\\''s'"},
  };
  for (const auto& test : cases) EXPECT_EQ(launch_line("claude", test.args, test.setup), test.expected);
}

TEST(LaunchLine, RunsTheAgentAfterASetupStepThatFailsAndSaysSo) {
  std::string line = launch_line("echo", {"agent-ran"}, std::string("false"));
  std::string command = "bash -c " + std::string("\"$LINE\"") + " 2>&1";
  // The line travels in a variable, and the outer shell expands "$LINE" inside double quotes, so
  // bash receives it as one argument and no second layer of quoting is needed.
  ScopedEnv env("LINE", line);
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  EXPECT_NE(out.find("quorvane: false"), std::string::npos) << out;
  // The 1 is the exit status of false, which shows that the status was read before another command
  // replaced it.
  EXPECT_NE(out.find("setup exited 1, starting the agent anyway"), std::string::npos) << out;
  EXPECT_NE(out.find("agent-ran"), std::string::npos) << out;
}

TEST(AugmentedPath, PutsTheUsersFoldersFirstAndThisProcessPathLast) {
  const std::string tail =
      "/.local/bin:/.cargo/bin:/.bun/bin:/opt/homebrew/bin:/usr/local/bin:/opt/homebrew/sbin:/usr/local/sbin:"
      "/.docker/bin:/Applications/Docker.app/Contents/Resources/bin";
  {
    // Without HOME the per-user entries begin at the root, as in /.local/bin, and an empty PATH
    // must leave no colon at the end.
    ScopedEnv home("HOME", std::nullopt), path("PATH", std::string(""));
    EXPECT_EQ(augmented_path(), tail);
  }
  {
    ScopedEnv home("HOME", std::string("/h")), path("PATH", std::string("/usr/bin:/bin"));
    EXPECT_EQ(augmented_path(),
              "/h/.local/bin:/h/.cargo/bin:/h/.bun/bin:/opt/homebrew/bin:/usr/local/bin:/opt/homebrew/sbin:"
              "/usr/local/sbin:/h/.docker/bin:/Applications/Docker.app/Contents/Resources/bin:/usr/bin:/bin");
  }
}

TEST(PaneCommand, LaterSettingsWinAndTheLaunchValueIsAlwaysLast) {
  ScopedEnv shell("SHELL", std::string("/bin/bash")), term("TERM", std::nullopt);
  PaneLaunch launch;
  launch.program = "claude";
  // The list sets A twice to show that the later pair wins, and tries to set the launch variable
  // to show that pane_command overwrites it. TERM is dumb here on purpose: that value is refused
  // only when inherited, not when the pane environment asks for it.
  launch.env = {{"TERM", "dumb"}, {"QUORVANE_LAUNCH", "rm -rf /"}, {"A", "1"}, {"A", "2"}};
  auto command = pane_command(launch, Confinement::none, {});
  EXPECT_EQ(command.program, "/bin/bash");
  EXPECT_EQ(command.args, (std::vector<std::string>{"-i", "-l"}));
  EXPECT_EQ(command.env.at("TERM"), "dumb");
  EXPECT_EQ(command.env.at("A"), "2");
  EXPECT_EQ(command.env.at("QUORVANE_LAUNCH"), "unset QUORVANE_LAUNCH; clear; claude");
  EXPECT_EQ(command.env.at("PATH"), augmented_path());

  // With the explicit TERM gone and none inherited, the default must appear.
  launch.env.clear();
  EXPECT_EQ(pane_command(launch, Confinement::none, {}).env.at("TERM"), "xterm-256color");
  {
    // Nothing in the launch sets TERM now, so the value comes from this process's own environment.
    ScopedEnv own_term("TERM", std::string("screen"));
    EXPECT_EQ(pane_command(launch, Confinement::none, {}).env.at("TERM"), "screen");
  }
  // A desktop started from a dumb terminal still gives its panes an xterm's name.
  ScopedEnv dumb_term("TERM", std::string("dumb"));
  EXPECT_EQ(pane_command(launch, Confinement::none, {}).env.at("TERM"), "xterm-256color");
}

// The environment a process started with, as the kernel keeps it.
std::map<std::string, std::string> environment_of(std::uint32_t pid) {
  // This shows the environment as it was at program start, so a variable the shell unsets later is
  // still listed. A file that cannot be opened gives an empty map.
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
  std::map<std::string, std::string> env;
  std::string pair;
  while (std::getline(in, pair, '\0')) {
    // Splits at the first equals sign only, because a value may contain more of them.
    auto equals = pair.find('=');
    if (equals != std::string::npos) env[pair.substr(0, equals)] = pair.substr(equals + 1);
  }
  return env;
}

// Follows one pane through its whole life: start, agent run, return to the shell, exit. Two
// environments are compared, the one the shell was started with and the one the agent wrote to a
// file.
TEST(Spawn, StartsALoginShellThatRunsTheAgentWithoutTheLaunchVariable) {
  testing::AgentHome home;
  testing::TempDir work;
  PaneLaunch launch;
  launch.program = "claude";
  launch.args = {"env", (work.path() / "agent-env").string()};
  launch.rows = 30;
  launch.cols = 90;
  launch.cwd = work.path();
  launch.env = {{"QUORVANE_PANE_ID", "p1"}};
  auto pane = spawn(launch);
  ASSERT_TRUE(pane) << pane.error().message;
  // Waiting for this marker keeps the test from reading agent-env before the agent has written it.
  std::string out = testing::read_until(pane->output, "env-written");
  ASSERT_NE(out.find("env-written"), std::string::npos) << out;

  auto shell_env = environment_of(*pane->handle.pid());
  EXPECT_EQ(shell_env["QUORVANE_PANE_ID"], "p1");
  EXPECT_EQ(shell_env["PATH"], augmented_path());
  // The launch variable is still present here although the shell has already unset it, since the
  // kernel's copy dates from the start.
  EXPECT_EQ(shell_env["QUORVANE_LAUNCH"], "unset QUORVANE_LAUNCH; clear; claude env " + (work.path() / "agent-env").string());

  std::ifstream agent_env(work.path() / "agent-env");
  std::stringstream seen;
  seen << agent_env.rdbuf();
  EXPECT_EQ(seen.str().find("QUORVANE_LAUNCH"), std::string::npos) << "the agent must never see the launch line";
  EXPECT_NE(seen.str().find("QUORVANE_PANE_ID=p1"), std::string::npos);
  // The path is compared with symbolic links resolved, as the temporary folder may lie behind one.
  EXPECT_NE(seen.str().find("PWD=" + std::filesystem::canonical(work.path()).string()), std::string::npos);

  // The pane lives on in the shell after the agent; ending the shell ends the pane.
  EXPECT_FALSE(pane->handle.poll_exit());
  // The newline matters: the shell reads this as a typed line and acts only once the line is
  // complete.
  ASSERT_TRUE(pane->handle.send_input(testing::bytes_of("exit 0\n")));
  EXPECT_EQ(testing::wait_exit(pane->handle), 0);
}

// login_shell returns SHELL without checking that it exists, so the bad path gets as far as the
// start itself. The failure must come back from spawn as an error naming the program, not as a
// pane that ends at once.
TEST(Spawn, AShellThatIsNotAProgramFailsTheStart) {
  testing::AgentHome home;
  ScopedEnv shell("SHELL", std::string("/nonexistent/shell"));
  PaneLaunch launch;
  launch.program = "claude";
  auto pane = spawn(launch);
  ASSERT_FALSE(pane);
  EXPECT_NE(pane.error().message.find("/nonexistent/shell"), std::string::npos);
}

}  // namespace
}  // namespace pty
