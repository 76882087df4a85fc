/*
 * Finds installed terminal programs and starts one in a chosen folder. A fixed table is matched
 * against search folders, which the commands take from the environment: locate combines a PATH
 * lookup with the terminal's desktop entry and yields the program, its launch arguments and an
 * icon name. detect turns each hit into a listed app with its icon as a data URI, while
 * open_terminal_at repeats the lookup, adds the table's arguments and starts the program.
 * Converted icons are the one result kept between calls, in a cache shared under a mutex.
 */
#include "desktop/shell/terminal_apps.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "core/base64.h"
#include "core/child_process.h"
#include "core/program_path.h"
#include "core/utf8_lossy.h"
#include "platform/icons/icon_png.h"

namespace desktop::terminals {
namespace {

namespace fs = std::filesystem;

constexpr int kIconSide = 64;
constexpr std::string_view kDirPlaceholder = "{dir}";

// Icon theme folders in the order they are tried: the size we show first, then sharper sources.
constexpr std::string_view kIconSizes[] = {"64x64", "scalable", "128x128", "96x96", "256x256", "512x512",
                                           "48x48", "32x32",    "24x24",   "22x22", "16x16"};

std::optional<fs::path> find_on_path(std::string_view program, const SearchFolders& folders) {
  if (program.find('/') != std::string_view::npos) return std::nullopt;  // never relative to our own folder
  std::vector<std::string> dirs(folders.path.begin(), folders.path.end());
  // Only the given folders are searched, so an empty search list stands in for this process's PATH.
  auto found = core::find_program(program, dirs, std::string_view());
  if (!found) return std::nullopt;
  return fs::path(*found);
}

// A null value gives no folders, and empty parts are dropped: "/a::/b:" gives /a and /b. In PATH
// an empty part would mean the current folder, which is thus not searched.
std::vector<fs::path> split_folders(const char* value) {
  std::vector<fs::path> folders;
  std::string_view text = value == nullptr ? "" : value;
  while (!text.empty()) {
    auto end = text.find(':');
    auto part = text.substr(0, end);
    if (!part.empty()) folders.emplace_back(part);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return folders;
}

// ---- desktop entries ------------------------------------------------------------------------------

struct DesktopEntry {
  std::vector<std::string> exec;  // the Exec line's arguments, field codes removed
  std::optional<std::string> icon;
  bool hidden = false;
};

// Undoes the string escapes of a desktop entry value (\s \n \t \r \\).
std::string unescape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char next = value[++i];
    // An unlisted escape yields the character itself, which also covers the doubled backslash.
    out += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
  }
  return out;
}

// Splits an Exec value into arguments: double quotes group, backslash escapes inside them, field codes
// such as %U or %f are dropped ("%%" is a literal "%").
std::vector<std::string> split_exec(std::string_view exec) {
  // For example, env "My App" %U --x=50%% becomes three arguments: env, My App and --x=50%.
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size()) {
        current += exec[++i];
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      // An argument that ends up empty, such as a lone field code or a pair of quotes, is left
      // out.
      if (in_argument && !current.empty()) arguments.push_back(current);
      current.clear();
      in_argument = false;
      continue;
    }
    in_argument = true;
    if (c == '"') {
      quoted = true;
    } else if (c == '%' && i + 1 < exec.size()) {
      // The increment consumes the code letter along with the percent sign. Quoted text never gets
      // here, so a percent sign inside quotes stays as written.
      if (exec[++i] == '%') current += '%';
    } else {
      current += c;
    }
  }
  if (in_argument && !current.empty()) arguments.push_back(current);
  return arguments;
}

// Answers nullopt only when the file can't be opened, which the caller takes as "not in this
// folder". A file without the main group still gives an entry, with no arguments and no icon.
std::optional<DesktopEntry> read_desktop_entry(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  DesktopEntry entry;
  bool in_main_group = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Other groups, such as desktop actions, can carry their own Exec and Icon lines, which must
    // not overwrite those of the main entry.
    if (line.starts_with('[')) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    auto equals = line.find('=');
    if (!in_main_group || line.starts_with('#') || equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    // String escapes are undone before split_exec reads the quoting, so four backslashes inside
    // quotes in the file become two here and one in the argument.
    std::string value = unescape_value(std::string_view(line).substr(equals + 1));
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // Comparing the whole key passes over localised ones such as Icon[de]. When Exec is repeated,
    // the last line wins.
    if (key == "Exec") entry.exec = split_exec(value);
    if (key == "Icon" && !value.empty()) entry.icon = value;
    if (key == "Hidden") entry.hidden = value == "true";
  }
  return entry;
}

// The first data folder holding an entry id decides for that id, so a user's hidden copy removes the
// system's entry.
std::optional<DesktopEntry> find_desktop_entry(const KnownTerminal& terminal, const SearchFolders& folders) {
  // Each id is tried in all data folders before the next id, so an earlier spelling in the last
  // folder beats a later spelling in the first.
  for (auto id : terminal.desktop_entries) {
    for (const auto& data : folders.data) {
      auto entry = read_desktop_entry(data / "applications" / id);
      if (!entry) continue;
      if (!entry->hidden) return entry;
      // Leaves only this id's folder search; the terminal's next id still gets its turn.
      break;
    }
  }
  return std::nullopt;
}

// ---- icons ----------------------------------------------------------------------------------------

std::optional<fs::path> find_icon_file(const std::string& icon, const SearchFolders& folders) {
  std::error_code error;
  // An absolute icon path is taken or refused as it stands, with no fallback to the theme folders.
  if (fs::path(icon).is_absolute()) {
    return fs::is_regular_file(icon, error) ? std::optional<fs::path>(icon) : std::nullopt;
  }
  // Size is the outer loop, so a 64x64 icon in the last data folder is preferred to a scalable one
  // in the first. Within one folder and size, PNG comes before SVG.
  for (auto size : kIconSizes) {
    for (const auto& data : folders.data) {
      for (const char* extension : {".png", ".svg"}) {
        fs::path candidate = data / "icons" / "hicolor" / size / "apps" / (icon + extension);
        if (fs::is_regular_file(candidate, error)) return candidate;
      }
    }
  }
  // The unthemed pixmaps folders are a last resort, reached when no listed hicolor size has the
  // icon.
  for (const auto& data : folders.data) {
    for (const char* extension : {".png", ".svg", ".xpm"}) {
      fs::path candidate = data / "pixmaps" / (icon + extension);
      if (fs::is_regular_file(candidate, error)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> convert_icon(const Located& located, const SearchFolders& folders) {
  // Without an icon name from a desktop entry, the executable's file name serves as one:
  // /usr/bin/kitty looks for "kitty".
  std::string name = located.icon.value_or(located.path.filename().string());
  auto file = find_icon_file(name, folders);
  if (!file) return std::nullopt;
  auto png = platform::icon_png(*file, kIconSide);
  if (!png) return std::nullopt;
  return "data:image/png;base64," + core::encode_base64(*png);
}

// ---- launching ------------------------------------------------------------------------------------

std::string replace_all(std::string text, std::string_view placeholder, const std::string& value) {
  // The search resumes after the inserted value. A folder whose own name contains the placeholder
  // would otherwise be expanded again without end.
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

}  // namespace

const std::vector<KnownTerminal>& known_terminals() {
  // Each row gives the id, shown name, program, desktop entry ids and arguments; row order is also
  // the order of the detected list. Rows without arguments, such as xterm, receive the folder only
  // as the working directory set at launch.
  static const std::vector<KnownTerminal> table = {
      {"ghostty", "Ghostty", "ghostty", {"com.mitchellh.ghostty.desktop"}, {"--working-directory={dir}", "--window-save-state=never"}},
      {"warp", "Warp", "warp-terminal", {"dev.warp.Warp.desktop"}, {}},
      {"wezterm", "WezTerm", "wezterm", {"org.wezfurlong.wezterm.desktop"}, {"start", "--cwd", "{dir}"}},
      {"kitty", "kitty", "kitty", {"kitty.desktop"}, {"--directory", "{dir}"}},
      {"alacritty", "Alacritty", "alacritty", {"Alacritty.desktop", "alacritty.desktop"}, {"--working-directory", "{dir}"}},
      {"rio", "Rio", "rio", {"rio.desktop"}, {"--working-dir", "{dir}"}},
      {"tabby", "Tabby", "tabby", {"tabby.desktop"}, {}},
      {"hyper", "Hyper", "hyper", {"hyper.desktop"}, {}},
      {"gnome-terminal", "GNOME Terminal", "gnome-terminal", {"org.gnome.Terminal.desktop"}, {"--working-directory={dir}"}},
      {"konsole", "Konsole", "konsole", {"org.kde.konsole.desktop"}, {"--workdir", "{dir}"}},
      {"xfce4-terminal", "Xfce Terminal", "xfce4-terminal", {"xfce4-terminal.desktop"}, {"--working-directory={dir}"}},
      {"xterm", "XTerm", "xterm", {"debian-xterm.desktop", "xterm.desktop"}, {}},
  };
  return table;
}

// The user's data folder goes in before the system ones, and the lookups depend on that order to
// let a user's entry override the system's. An empty variable counts as unset, so the default
// folders then apply.
SearchFolders SearchFolders::from_environment() {
  SearchFolders folders;
  folders.path = split_folders(std::getenv("PATH"));
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home != nullptr && data_home[0] != '\0') {
    folders.data.emplace_back(data_home);
  } else if (home != nullptr && home[0] != '\0') {
    folders.data.push_back(fs::path(home) / ".local" / "share");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  auto system = split_folders(data_dirs != nullptr && data_dirs[0] != '\0' ? data_dirs : "/usr/local/share:/usr/share");
  folders.data.insert(folders.data.end(), system.begin(), system.end());
  return folders;
}

Json to_json(const TerminalApp& app) {
  return Json{{"id", app.id}, {"name", app.name}, {"path", app.path}, {"icon", app.icon ? Json(*app.icon) : Json()}};
}

std::optional<Located> locate(const KnownTerminal& terminal, const SearchFolders& folders) {
  // The entry is read even if the program turns out to be on PATH, because it supplies the icon
  // name.
  auto entry = find_desktop_entry(terminal, folders);
  std::optional<std::string> icon = entry ? entry->icon : std::nullopt;
  // A PATH hit launches the bare program and ignores the entry's Exec arguments.
  if (auto on_path = find_on_path(terminal.program, folders)) {
    return Located{*on_path, {on_path->string()}, icon};
  }
  if (!entry || entry->exec.empty()) return std::nullopt;
  // Installed outside PATH (an /opt folder, a Flatpak): start it the way its desktop entry does.
  fs::path program = entry->exec.front();
  // An absolute program must be an executable file and a bare name must be on PATH. A relative
  // path containing a slash resolves to nothing, since find_on_path refuses it.
  std::optional<fs::path> resolved =
      program.is_absolute() ? (core::is_executable_file(program.string()) ? std::optional(program) : std::nullopt)
                            : find_on_path(entry->exec.front(), folders);
  if (!resolved) return std::nullopt;
  std::vector<std::string> launch = entry->exec;
  // Only the program is replaced by its resolved path; the remaining Exec arguments stay, so
  // "flatpak run" followed by an app id still starts that app.
  launch.front() = resolved->string();
  return Located{*resolved, std::move(launch), icon};
}

std::optional<std::string> icon_data_uri(const Located& located, const SearchFolders& folders) {
  static std::mutex mutex;
  // By executable and icon name (Flatpak apps share one executable), never emptied.
  static std::map<std::pair<std::string, std::string>, std::optional<std::string>> cache;
  std::pair<std::string, std::string> key(located.path.string(), located.icon.value_or(""));
  {
    std::lock_guard lock(mutex);
    if (auto found = cache.find(key); found != cache.end()) return found->second;
  }
  auto icon = convert_icon(located, folders);  // outside the lock: a slow image never holds up others
  std::lock_guard lock(mutex);
  // Two callers that miss together both convert, and the later result replaces the earlier one. A
  // failed conversion is stored too, as nullopt, so it is not tried again while the process runs.
  cache.insert_or_assign(key, icon);
  return icon;
}

std::vector<TerminalApp> detect(const SearchFolders& folders) {
  std::vector<TerminalApp> apps;
  for (const auto& terminal : known_terminals()) {
    auto located = locate(terminal, folders);
    if (!located) continue;
    // A path may hold any bytes, but it ends up in JSON text, which must be UTF-8.
    apps.push_back({std::string(terminal.id), std::string(terminal.name), core::utf8_lossy(located->path.string()),
                    icon_data_uri(*located, folders)});
  }
  return apps;
}

// The id, the installation and the folder are checked in that order, each with its own message,
// before anything is started.
core::Result<void> open_terminal_at(std::string_view app_id, const std::string& dir, const SearchFolders& folders) {
  const auto& table = known_terminals();
  auto row = std::find_if(table.begin(), table.end(), [&](const KnownTerminal& t) { return t.id == app_id; });
  if (row == table.end()) return core::fail("unknown terminal app: " + std::string(app_id));
  auto located = locate(*row, folders);
  if (!located) return core::fail(std::string(row->name) + " isn't installed");
  std::error_code error;
  // With an error code argument the check does not throw on a file system error; it answers false,
  // and the folder is reported as missing.
  if (!fs::is_directory(dir, error)) return core::fail("no such directory: " + dir);

  std::vector<std::string> argv = located->launch;
  // The table's arguments follow those from locate: kitty on PATH with /srv/app gives its path,
  // --directory and /srv/app.
  for (auto argument : row->arguments) argv.push_back(replace_all(std::string(argument), kDirPlaceholder, dir));
  // Detached: the terminal outlives the call and this process, and nobody waits for it.
  return core::start_detached(argv, {.working_dir = dir});
}

// Reading the desktop entries and icons touches many files: it runs on the blocking pool.
CommandReply list_terminal_apps(CommandContext&) {
  return answer_from_blocking_pool([]() -> CommandResult {
    // Standard exceptions raised while detecting become a failed reply here instead of escaping
    // from the pool's job.
    try {
      Json list = Json::array();
      for (const auto& app : detect(SearchFolders::from_environment())) list.push_back(to_json(app));
      return list;
    } catch (const std::exception& failure) {
      return core::fail(failure.what());
    }
  });
}

CommandResult open_terminal_at_command(CommandContext&, std::string app_id, std::string dir) {
  QV_TRY_VOID(open_terminal_at(app_id, dir, SearchFolders::from_environment()));
  return Json();
}

}  // namespace desktop::terminals

namespace desktop {

void register_terminal_app_commands(CommandRegistry& registry) {
  // Listing is async because its reply comes from the blocking pool; opening answers directly.
  // Argument names stand in the order of the handler's parameters.
  registry.add("list_terminal_apps", Mode::async, {}, &terminals::list_terminal_apps);
  registry.add("open_terminal_at", Mode::sync, {"appId", "dir"}, &terminals::open_terminal_at_command);
}

}  // namespace desktop
