// External terminal apps: the terminal programs installed on this machine that the user can open a
// folder in, besides the cockpit's own panes. A fixed table names the known ones in the order every list
// shows them; a program counts as installed when it is on PATH or a desktop entry in the XDG data
// folders launches it. Opening a folder starts the program detached, in that folder, and never waits
// for it.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "desktop/dispatch/dispatcher.h"

namespace desktop::terminals {

struct KnownTerminal {
  std::string_view id;
  std::string_view name;
  std::string_view program;                        // the executable's file name
  std::vector<std::string_view> desktop_entries;   // desktop entry ids that launch it
  // Arguments that open a new window in "{dir}"; none: the program opens in its working directory.
  std::vector<std::string_view> arguments;
};

// In list order; the first installed one is the interface's default.
const std::vector<KnownTerminal>& known_terminals();

// Where programs, desktop entries and icons are looked for.
struct SearchFolders {
  std::vector<std::filesystem::path> path;  // PATH, in order
  std::vector<std::filesystem::path> data;  // XDG data folders, the user's own first

  // From PATH, HOME, XDG_DATA_HOME and XDG_DATA_DIRS.
  static SearchFolders from_environment();
};

// An installed terminal: its executable and how to start it.
struct Located {
  std::filesystem::path path;         // the executable's full path
  std::vector<std::string> launch;    // argv that starts it (from its desktop entry, or just `path`)
  std::optional<std::string> icon;    // icon name or file named by its desktop entry
};

// `TerminalApp` as the interface receives it.
struct TerminalApp {
  std::string id;
  std::string name;
  std::string path;
  std::optional<std::string> icon;  // "data:image/png;base64,..." of at most 64 pixels a side
};

Json to_json(const TerminalApp& app);

std::optional<Located> locate(const KnownTerminal& terminal, const SearchFolders& folders);

// The installed apps in table order.
std::vector<TerminalApp> detect(const SearchFolders& folders);

// The app's icon as a PNG data URL; converted at most once per executable and icon per process (a
// failure is remembered too). Thread-safe.
std::optional<std::string> icon_data_uri(const Located& located, const SearchFolders& folders);

// Starts the app detached in `dir`. Fails with "unknown terminal app: " + id, the name + " isn't
// installed", "no such directory: " + dir, or the system's reason when the program cannot be started.
core::Result<void> open_terminal_at(std::string_view app_id, const std::string& dir, const SearchFolders& folders);

CommandReply list_terminal_apps(CommandContext& context);
CommandResult open_terminal_at_command(CommandContext& context, std::string app_id, std::string dir);

}  // namespace desktop::terminals

namespace desktop {
void register_terminal_app_commands(CommandRegistry& registry);
}  // namespace desktop
