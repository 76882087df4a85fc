/*
 * Checks detection, icons, launching and error reports of terminal apps against a private folder
 * tree, so what is installed on the machine plays no part. The fixture fills that tree with shell
 * scripts posing as terminals. Each script writes its process id, working directory and arguments
 * to a record file, and the tests open a folder and then read the record back to see how the
 * program was really started. Reading a record also notes the process id, which the fixture needs
 * to end the still running script afterwards. Most tests hand their folders in directly; the last
 * two go through environment variables, which a guard puts back.
 */
#include "desktop/shell/terminal_apps.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/dispatch/dispatch_test_support.h"

namespace desktop::terminals {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Standard Base64 with padding back to bytes; empty when the text is not that.
std::string decode_base64(std::string_view text) {
  // A character's position in this string is its 6-bit value. "TWFu" gives 19, 22, 5 and 46, which
  // join to the 24 bits 0x4D616E, the bytes of "Man".
  static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return {};
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      auto value = kDigits.find(c);
      // '=' is accepted only as the third or fourth character of the last group, where it adds six
      // zero bits. Anywhere else it fails the lookup and the branch below rejects the text, as it
      // does an ordinary character after padding ("AA=A").
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
        value = 0;
      } else if (value == std::string::npos || padding > 0) {
        return {};
      }
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    // Each '=' drops one byte from the end: "TQ==" has a padding of 2 and yields only the top
    // byte, 'M'.
    out += static_cast<char>(group >> 16);
    if (padding < 2) out += static_cast<char>(group >> 8 & 0xff);
    if (padding < 1) out += static_cast<char>(group & 0xff);
  }
  return out;
}

constexpr std::string_view kSvgIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256"><rect width="256" height="256" fill="#4daffe"/></svg>)";

// A machine's worth of terminal programs in a temporary folder: a PATH folder, an XDG data folder and an
// /opt-style folder for programs that only their desktop entry knows.
class TerminalAppsTest : public ::testing::Test {
 protected:
  TerminalAppsTest() {
    // Process id plus test name keeps test processes running side by side, and tests within one
    // process, out of each other's folders.
    root_ = fs::temp_directory_path() / ("quorvane-terminals-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed before its destructor may have left a folder under the same name.
    fs::remove_all(root_);
    for (auto folder : {"bin", "data/applications", "opt", "work", "records"}) fs::create_directories(root_ / folder);
    // The tests compare paths as text with the working directory a script reports, so symlinks in
    // the temporary path are resolved first. canonical() needs an existing path, hence after the
    // folders are made.
    root_ = fs::canonical(root_);
    // "empty-path-entry" is never created, so every search has to get past a PATH folder that does
    // not exist before it reaches "bin".
    folders_.path = {root_ / "empty-path-entry", root_ / "bin"};
    folders_.data = {root_ / "data", root_ / "system-data"};
  }

  ~TerminalAppsTest() override {
    for (pid_t pid : started_) ::kill(pid, SIGKILL);
    fs::remove_all(root_);
  }

  // A stand-in terminal: records its process id, working directory and arguments, then stays running
  // like a real terminal window would.
  fs::path stand_in(const fs::path& file, const std::string& id) {
    fs::create_directories(file.parent_path());
    fs::path record = root_ / "records" / id;
    // The record is written under a temporary name and then renamed, so a reader polling for it
    // never finds half a record. printf repeats its format for each argument, giving one line
    // apiece. `exec` keeps the process id, so the recorded `$$` stays that of the running sleep.
    // mv and sleep have full paths because one test cuts PATH down to the fixture's own folder.
    std::ofstream(file) << "#!/bin/sh\n"
                        << "printf '%s\\n' \"$$\" \"$PWD\" \"$@\" > '" << record.string() << ".tmp'\n"
                        << "/bin/mv '" << record.string() << ".tmp' '" << record.string() << "'\n"
                        << "exec /bin/sleep 30\n";
    // Without the execute bit the script would be a plain file on PATH and not a program.
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }

  void write_file(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  // What the stand-in recorded, once it has run: pid, working directory, then each argument.
  std::vector<std::string> record_of(const std::string& id) {
    fs::path record = root_ / "records" / id;
    // The terminal runs detached, so its record appears some time after the launch call returns.
    // If it never does, the file cannot be opened and the result is an empty list.
    auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(record) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (!lines.empty()) started_.push_back(std::stoi(lines[0]));
    // Removing the record makes the next call for the same id wait for a new launch; one test
    // opens kitty twice.
    fs::remove(record);
    return lines;
  }

  fs::path root_;
  SearchFolders folders_;
  // Process ids taken from the records read so far, for the destructor to kill.
  std::vector<pid_t> started_;
};

TEST_F(TerminalAppsTest, DetectsInstalledAppsInTableOrder) {
  stand_in(root_ / "bin" / "xterm", "xterm");
  stand_in(root_ / "bin" / "kitty", "kitty");
  stand_in(root_ / "bin" / "ghostty", "ghostty");
  // No execute bit is set, so rio lies in a PATH folder and must still be missing from the result.
  write_file(root_ / "bin" / "rio", "not executable");
  // These two programs lie outside PATH, so only their desktop entries can lead to them.
  stand_in(root_ / "opt" / "Hyper" / "hyper", "hyper");
  stand_in(root_ / "opt" / "wezterm", "wezterm");
  write_file(root_ / "data/applications/hyper.desktop",
             "[Desktop Entry]\nName=Hyper\nExec=\"" + (root_ / "opt/Hyper/hyper").string() + "\" --no-sandbox %U\nIcon=hyper\n");
  // The user's hidden copy of an entry removes the system's.
  write_file(root_ / "system-data/applications/org.wezfurlong.wezterm.desktop",
             "[Desktop Entry]\nExec=" + (root_ / "opt/wezterm").string() + "\n");
  write_file(root_ / "data/applications/org.wezfurlong.wezterm.desktop", "[Desktop Entry]\nHidden=true\n");
  // An entry whose program does not exist must not make Alacritty count as installed.
  write_file(root_ / "data/applications/Alacritty.desktop", "[Desktop Entry]\nExec=/nonexistent/alacritty\n");
  // kitty is found on PATH, and its entry adds the icon by full path. Hyper's entry gives a bare
  // icon name instead, which has to be looked up in the icon folders under the data folder.
  write_file(root_ / "data/applications/kitty.desktop",
             "[Desktop Entry]\nExec=kitty\nIcon=" + (root_ / "icons/kitty.svg").string() + "\n");
  write_file(root_ / "icons/kitty.svg", kSvgIcon);
  write_file(root_ / "data/icons/hicolor/scalable/apps/hyper.svg", kSvgIcon);
  // An image that cannot be decoded costs xterm its icon but not its place in the list.
  write_file(root_ / "data/icons/hicolor/16x16/apps/xterm.png", "a broken image");

  auto apps = detect(folders_);
  // The loop below indexes `expected` by the size of `apps`, so a wrong count has to end the test
  // here.
  ASSERT_EQ(apps.size(), 4u);
  struct Expected {
    std::string id, name;
    fs::path path;
    bool icon;
  };
  // The order is the table's and not that of creation: xterm was written first and comes last.
  const Expected expected[] = {
      {"ghostty", "Ghostty", root_ / "bin/ghostty", false},
      {"kitty", "kitty", root_ / "bin/kitty", true},
      {"hyper", "Hyper", root_ / "opt/Hyper/hyper", true},
      {"xterm", "XTerm", root_ / "bin/xterm", false},
  };
  for (std::size_t i = 0; i < apps.size(); ++i) {
    EXPECT_EQ(apps[i].id, expected[i].id);
    EXPECT_EQ(apps[i].name, expected[i].name);
    EXPECT_EQ(apps[i].path, expected[i].path.string());
    EXPECT_EQ(apps[i].icon.has_value(), expected[i].icon) << apps[i].id;
    // Base64 of the PNG signature.
    if (apps[i].icon) {
      // A whole PNG file: its signature first, its end chunk last.
      constexpr std::string_view kPrefix = "data:image/png;base64,";
      ASSERT_TRUE(apps[i].icon->starts_with(kPrefix)) << *apps[i].icon;
      std::string png = decode_base64(std::string_view(*apps[i].icon).substr(kPrefix.size()));
      EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n")) << apps[i].id;
      // The end chunk's type is followed by its four checksum bytes, so a file cut short inside
      // its last chunk fails too.
      EXPECT_TRUE(png.ends_with(std::string("IEND\xae\x42\x60\x82", 8))) << apps[i].id;
    }
  }
  // A missing icon is sent as an explicit null; the key stays in the object.
  EXPECT_EQ(to_json(apps[0]), (Json{{"id", "ghostty"}, {"name", "Ghostty"}, {"path", apps[0].path}, {"icon", nullptr}}));

  // Icons are converted once per program: the second detection answers from memory.
  fs::remove(root_ / "icons/kitty.svg");
  auto again = detect(folders_);
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again[1].icon, apps[1].icon);
}

// Both entries start the same executable, so icons remembered by path alone would give tabby the
// icon of rio. The two squares differ in colour so that their PNG data must differ.
TEST_F(TerminalAppsTest, AppsSharingOneLauncherKeepTheirOwnIcons) {
  fs::path flatpak = stand_in(root_ / "opt" / "flatpak", "flatpak");
  for (auto [id, colour] : {std::pair{"rio", "#ff0000"}, std::pair{"tabby", "#0000ff"}}) {
    write_file(root_ / "data/applications" / (std::string(id) + ".desktop"),
               "[Desktop Entry]\nExec=" + flatpak.string() + " run app." + id + " @@u %U @@\nIcon=" + id + "\n");
    write_file(root_ / "data/icons/hicolor/scalable/apps" / (std::string(id) + ".svg"),
               std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill=")") +
                   colour + "\"/></svg>");
  }
  auto apps = detect(folders_);
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].id, "rio");
  EXPECT_EQ(apps[1].id, "tabby");
  EXPECT_EQ(apps[0].path, flatpak.string());
  ASSERT_TRUE(apps[0].icon && apps[1].icon);
  EXPECT_NE(*apps[0].icon, *apps[1].icon);

  ASSERT_TRUE(open_terminal_at("tabby", (root_ / "work").string(), folders_));
  auto record = record_of("flatpak");
  // The first two lines are the process id and the working directory, so the arguments start at
  // index 2. "%U" disappears because no URL is passed, while the "@@u" and "@@" around it arrive
  // as ordinary arguments.
  EXPECT_EQ(std::vector<std::string>(record.begin() + 2, record.end()),
            (std::vector<std::string>{"run", "app.tabby", "@@u", "@@"}));
}

TEST_F(TerminalAppsTest, OpensTheFolderDetachedWithTheAppsArguments) {
  stand_in(root_ / "bin" / "ghostty", "ghostty");
  stand_in(root_ / "bin" / "kitty", "kitty");
  stand_in(root_ / "bin" / "xterm", "xterm");
  stand_in(root_ / "opt" / "Hyper" / "hyper", "hyper");
  write_file(root_ / "data/applications/hyper.desktop",
             "[Desktop Entry]\nExec=" + (root_ / "opt/Hyper/hyper").string() + " --no-sandbox %U\n");
  std::string work = (root_ / "work").string();
  // A folder whose own name contains the placeholder: replacing it again inside the inserted text
  // would corrupt the path.
  std::string odd = (root_ / "work" / "a {dir} b").string();
  fs::create_directories(odd);

  struct Case {
    std::string id;
    std::string dir;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"ghostty", work, {"--working-directory=" + work, "--window-save-state=never"}},
      {"kitty", work, {"--directory", work}},
      {"kitty", odd, {"--directory", odd}},  // only the template's own placeholder is replaced
      {"xterm", work, {}},                   // no template: it opens in its working directory
      {"hyper", work, {"--no-sandbox"}},     // started as its desktop entry says
  };
  for (const auto& c : cases) {
    auto opened = open_terminal_at(c.id, c.dir, folders_);
    ASSERT_TRUE(opened) << c.id << ": " << opened.error().message;
    auto record = record_of(c.id);
    ASSERT_GE(record.size(), 2u) << c.id << " never started";
    // The working directory is set for every app, including those that also get the folder as an
    // argument.
    EXPECT_EQ(record[1], c.dir) << c.id;
    EXPECT_EQ(std::vector<std::string>(record.begin() + 2, record.end()), c.arguments) << c.id;
    // The call came back while the terminal still runs: nobody waits for it.
    EXPECT_EQ(::kill(std::stoi(record[0]), 0), 0) << c.id;
  }
}

TEST_F(TerminalAppsTest, ReportsUnknownMissingAndUnstartableApps) {
  stand_in(root_ / "bin" / "ghostty", "ghostty");
  // The file exists and is executable, so Alacritty counts as installed. Only starting it fails,
  // because its interpreter is missing, and the system's own error text has to reach the caller.
  write_file(root_ / "bin" / "alacritty", "#!/nonexistent/interpreter\n");
  fs::permissions(root_ / "bin" / "alacritty", fs::perms::owner_all);
  write_file(root_ / "plain-file", "");
  std::string work = (root_ / "work").string();

  struct Case {
    std::string id;
    std::string dir;
    std::string error;
  };
  // Ids match exactly, case included, so "Ghostty" is unknown although "ghostty" is installed.
  const Case cases[] = {
      {"Ghostty", work, "unknown terminal app: Ghostty"},
      {"", work, "unknown terminal app: "},
      {"warp", work, "Warp isn't installed"},
      {"warp", "/does/not/exist", "Warp isn't installed"},  // the app is checked before the folder
      {"ghostty", "/does/not/exist", "no such directory: /does/not/exist"},
      {"ghostty", (root_ / "plain-file").string(), "no such directory: " + (root_ / "plain-file").string()},
      {"alacritty", work, "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto opened = open_terminal_at(c.id, c.dir, folders_);
    ASSERT_FALSE(opened) << c.id;
    EXPECT_EQ(opened.error().message, c.error) << c.id;
  }
  // Both refused calls for ghostty must fail before anything is started.
  EXPECT_FALSE(fs::exists(root_ / "records" / "ghostty"));
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    // The old value is copied because the pointer from getenv may not survive the setenv below. An
    // empty optional means the variable was not set, which differs from being set to "".
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnvironment() {
    // Newest first, so that a name set twice ends at its oldest value: A changed to B and then to
    // C saves A and B, and restoring writes B, then A.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      it->second ? ::setenv(it->first.c_str(), it->second->c_str(), 1) : ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(TerminalSearchFolders, FollowTheEnvironment) {
  struct Case {
    std::optional<std::string> path, home, data_home, data_dirs;
    std::vector<fs::path> expected_path, expected_data;
  };
  // The first case drops the empty part of PATH and falls back to the standard data folders. The
  // second shows both XDG variables replacing those defaults. The third treats empty XDG values
  // like unset ones and, without HOME, has no user folder at all.
  const Case cases[] = {
      {"/a/bin::/b/bin", "/home/u", std::nullopt, std::nullopt,
       {"/a/bin", "/b/bin"}, {"/home/u/.local/share", "/usr/local/share", "/usr/share"}},
      {"/a/bin", "/home/u", "/xdg/home", "/one:/two", {"/a/bin"}, {"/xdg/home", "/one", "/two"}},
      {std::nullopt, std::nullopt, "", "", {}, {"/usr/local/share", "/usr/share"}},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so each case's variables are put back before the next case begins.
    ScopedEnvironment environment;
    environment.set("PATH", c.path);
    environment.set("HOME", c.home);
    environment.set("XDG_DATA_HOME", c.data_home);
    environment.set("XDG_DATA_DIRS", c.data_dirs);
    auto folders = SearchFolders::from_environment();
    EXPECT_EQ(folders.path, c.expected_path);
    EXPECT_EQ(folders.data, c.expected_data);
  }
}

TEST_F(TerminalAppsTest, CommandsReadTheMachinesFolders) {
  stand_in(root_ / "bin" / "xterm", "xterm");
  // The commands take no folders as arguments, so the environment is the only way to point them at
  // the fixture.
  ScopedEnvironment environment;
  environment.set("PATH", (root_ / "bin").string());
  environment.set("XDG_DATA_HOME", (root_ / "data").string());
  // Left unset, this would fall back to the system's data folders, and terminals installed there
  // could join the list and break the count of one.
  environment.set("XDG_DATA_DIRS", (root_ / "data").string());

  Runtime runtime(1, 1);
  AppState state;
  CommandContext context{state, runtime, nullptr, "main"};
  // Listing is registered as async and its result has to be settled first, while opening is sync
  // and returns its result directly; the registry checks at the end pin both modes.
  auto listed = testing::settle(list_terminal_apps(context));
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["id"], "xterm");

  ASSERT_TRUE(open_terminal_at_command(context, "xterm", (root_ / "work").string()));
  EXPECT_EQ(record_of("xterm").at(1), (root_ / "work").string());

  CommandRegistry registry;
  register_terminal_app_commands(registry);
  ASSERT_NE(registry.find("list_terminal_apps"), nullptr);
  ASSERT_NE(registry.find("open_terminal_at"), nullptr);
  EXPECT_EQ(registry.find("list_terminal_apps")->mode, Mode::async);
  EXPECT_EQ(registry.find("open_terminal_at")->mode, Mode::sync);
}

}  // namespace
}  // namespace desktop::terminals
