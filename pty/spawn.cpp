/*
 * Builds the command that starts a pane's shell and hands it to the pty layer. The agent's command
 * line, an optional set-up step and an optional warning are joined into one piece of shell text,
 * which travels in an environment variable rather than as typed input. The input typed into the
 * shell only evaluates that variable, so the variable must be in the child's environment before
 * the start.
 */
#include "pty/spawn.h"

#include <cstdlib>

#include "core/program_path.h"
#include "pty/container_env.h"

#include "pty/sandbox.h"
#include "pty/shell_quote.h"

namespace pty {
namespace {

// The dim line that shows the set-up command, the set-up itself as a brace group, and a yellow line
// when it fails; the agent starts either way.
constexpr std::string_view kSetupEcho = "printf '\\033[2m\xC2\xB7 quorvane: %s\\033[0m\\n' ";
constexpr std::string_view kSetupOpen = "; { ";
// The "$?" is expanded straight after the group fails, so it still holds the set-up's status: 1
// for the command false. The closing semicolon, not &&, lets the agent start after either outcome.
// Braces, unlike parentheses, open no subshell, so a cd or export in the set-up also reaches the
// agent.
constexpr std::string_view kSetupClose =
    "; } || printf '\\033[33m\xC2\xB7 quorvane: setup exited %s, starting the agent anyway\\033[0m\\n' \"$?\"; ";

// Shown as the pane's first line when a sandbox was asked for but cannot be had.
constexpr std::string_view kUnconfinedNotice =
    "printf '\\033[33m\xC2\xB7 quorvane: sandbox requested but %s was not found; this pane runs "
    "unconfined\\033[0m\\n' ";

// Unset and empty variables look the same to the caller; the null test is needed because a
// std::string must not be built from a null pointer.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Returns a view into the given text, which must outlive it. For "  npm install  " first is 2 and
// last is 12, giving 11 characters; text of white space alone gives an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string launch_line(std::string_view program, const std::vector<std::string>& args,
                        const std::optional<std::string>& setup) {
  std::string command = shell_quote(program);
  for (const auto& arg : args) {
    command += ' ';
    command += shell_quote(arg);
  }
  std::string_view step = setup ? trim(*setup) : std::string_view();
  // A set-up that is absent, empty or only white space adds no echo and no brace group.
  if (step.empty()) return command;
  std::string line;
  // The step is counted twice because it is both shown and run; the 2 covers its surrounding
  // quotes. Embedded quotes need more room, and the string then simply grows.
  line.reserve(kSetupEcho.size() + 2 * step.size() + kSetupOpen.size() + kSetupClose.size() + command.size() + 2);
  line += kSetupEcho;
  line += shell_quote(step);
  line += kSetupOpen;
  // Left unquoted, unlike the echoed copy, because the shell must run this one as code.
  line += step;
  line += kSetupClose;
  line += command;
  return line;
}

std::string augmented_path() {
  const std::string home = env_or_empty("HOME");
  const std::string path = env_or_empty("PATH");
  std::string result = home + "/.local/bin:" + home + "/.cargo/bin:" + home + "/.bun/bin:" +
                       "/opt/homebrew/bin:/usr/local/bin:/opt/homebrew/sbin:/usr/local/sbin:" + home +
                       "/.docker/bin:/Applications/Docker.app/Contents/Resources/bin";
  // An empty PATH adds nothing, since a trailing colon would make the shell search the current
  // folder too.
  if (!path.empty()) result += ":" + path;
  return result;
}

std::string login_shell() {
  if (const char* shell = std::getenv("SHELL"); shell != nullptr) return shell;
  return core::find_program("zsh", {}, "/bin").value_or("/bin/bash");
}

std::optional<std::string> inherited_term() {
  auto term = container::env_text("TERM");
  if (!term || *term == "dumb") return std::nullopt;
  return term;
}

// The order of the settings decides who wins: PATH and TERM come before launch.env, so the pane
// environment can replace them, while the launch variable comes after it and cannot be replaced.
PtyCommand pane_command(const PaneLaunch& launch, Confinement confinement, const std::string& sandbox_tool) {
  const std::string shell = login_shell();
  PtyCommand command(shell);
  if (confinement == Confinement::sandboxed) {
    // The tool becomes the program and the shell follows the tool's own arguments, so the -i and
    // -l added below go to the shell in both cases.
    command.program = sandbox_tool;
    command.args = sandbox::build_arguments(env_or_empty("HOME"), launch.cwd, launch.readable_files);
    command.args.push_back(shell);
  }
  command.args.push_back("-i");
  command.args.push_back("-l");
  command.cwd = launch.cwd;
  command.set_env("PATH", augmented_path());
  if (!inherited_term()) command.set_env("TERM", std::string(kDefaultTerm));
  for (const auto& [name, value] : launch.env) command.set_env(name, value);

  std::string value(kLaunchPrefix);
  if (confinement == Confinement::sandbox_missing) {
    // Placed after the prefix, whose clear would otherwise wipe the notice off the screen; the
    // quoted tool name fills its %s.
    value += kUnconfinedNotice;
    value += shell_quote(sandbox_tool);
    value += "; ";
  }
  value += launch_line(launch.program, launch.args, launch.setup);
  command.set_env(std::string(kLaunchVariable), value);
  return command;
}

core::Result<SpawnedPty> spawn_impl(const PaneLaunch& launch, Confinement confinement,
                                    const std::string& sandbox_tool) {
  return spawn_pty_child(pane_command(launch, confinement, sandbox_tool), launch.rows, launch.cols,
                         std::string(kLaunchInput), std::nullopt);
}

core::Result<SpawnedPty> spawn(const PaneLaunch& launch) { return spawn_impl(launch, Confinement::none, {}); }

}  // namespace pty
