/*
 * Keeps one setup command per repository in a JSON file and proposes one from the lockfiles in the
 * repository folder. Readers and the writer take LOCK and go through load_file, which reports,
 * besides the entries, whether the file was missing, readable or unreadable. Readers see the last
 * as empty, while set_command uses the state to move such a file aside before it writes. Nothing
 * is cached, so a hand edit counts from the next call.
 */
#include "desktop/git/worktree_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/utf8_lossy.h"
#include "desktop/git/git_text.h"

namespace worktree_setup {
namespace {

namespace fs = std::filesystem;

std::string trim(const std::string& text) { return git::text::trim_end(std::string(git::text::trim(text))); }

// Owned by this user and writable by nobody else: only then may its commands run in new panes.
bool trusted(const fs::path& path) {
  // stat follows a symbolic link, so the owner and mode of its target decide. Mode 0644 passes,
  // 0664 and 0646 do not, and a failed stat answers false.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

enum class FileState { missing, readable, unreadable };

struct Loaded {
  SetupConfig config;
  FileState state = FileState::missing;
};

Loaded load_file() {
  const fs::path path = state_path();
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{}, std::filesystem::exists(path) ? FileState::unreadable : FileState::missing};
  // The folder is checked as well, since whoever can write there could swap the file.
  if (!trusted(path) || !trusted(path.parent_path())) return {{}, FileState::unreadable};
  std::stringstream text;
  text << in.rdbuf();
  // A repeated "commands" key makes the file unreadable rather than letting one copy win silently.
  bool repeated = false;
  // The root object raises this to 1, so a "commands" key further down, such as a repository of
  // that name, is not counted.
  int depth = 0;
  int commands_seen = 0;
  auto count_keys = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::object_start) ++depth;
    if (event == nlohmann::json::parse_event_t::object_end) --depth;
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == "commands" && ++commands_seen > 1) {
      repeated = true;
    }
    return true;
  };
  const Loaded unreadable{{}, FileState::unreadable};
  nlohmann::json document = nlohmann::json::parse(text.str(), count_keys, /*allow_exceptions=*/false);
  if (document.is_discarded() || repeated || !document.is_object()) return unreadable;
  Loaded loaded{{}, FileState::readable};
  auto commands = document.find("commands");
  if (commands == document.end()) return loaded;
  if (!commands->is_object()) return unreadable;
  for (const auto& [repository, command] : commands->items()) {
    if (!command.is_string()) return unreadable;
    loaded.config.commands.emplace(repository, command.get<std::string>());
  }
  return loaded;
}

// The first `limit` characters (Unicode scalar values) of valid UTF-8 text.
std::string first_characters(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) belong to the character before, so the cut falls between
    // characters: with limit 1, "éa" (C3 A9 61) is cut at index 2 and gives "é".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count++ == limit) return text.substr(0, i);
  }
  return text;
}

struct Lockfile {
  const char* name;
  const char* command;
};
// Order decides when a repository has several lockfiles: info_for takes the first one present.
constexpr Lockfile kLockfiles[] = {
    {"bun.lockb", "bun install"},         {"bun.lock", "bun install"},
    {"pnpm-lock.yaml", "pnpm install --frozen-lockfile"},
    {"yarn.lock", "yarn install --immutable"},
    {"package-lock.json", "npm ci"},      {"uv.lock", "uv sync"},
    {"poetry.lock", "poetry install"},    {"Pipfile.lock", "pipenv sync"},
    {"Gemfile.lock", "bundle install"},   {"composer.lock", "composer install"},
    {"mix.lock", "mix deps.get"},
};

}  // namespace

// Not recursive: load and load_file leave locking to their callers, who already hold it.
std::mutex LOCK;

fs::path state_path() {
  const char* home = std::getenv("HOME");
  std::string root = home != nullptr && core::is_utf8(home) ? home : "/tmp";
  return fs::path(root) / ".quorvane" / "worktree_setup.json";
}

SetupConfig load() { return load_file().config; }

std::optional<std::string> command_for(const std::string& repository) {
  std::lock_guard lock(LOCK);
  SetupConfig config = load();
  auto found = config.commands.find(repository);
  if (found == config.commands.end()) return std::nullopt;
  std::string command = trim(found->second);
  if (command.empty()) return std::nullopt;
  return command;
}

core::Result<void> set_command(const std::string& repository, const std::string& command) {
  if (trim(repository).empty()) return {};
  std::lock_guard lock(LOCK);
  Loaded loaded = load_file();
  // Cutting comes last because first_characters counts on valid UTF-8, which utf8_lossy provides.
  loaded.config.commands[repository] = first_characters(core::utf8_lossy(trim(command)), kMaxCommandChars);
  const fs::path path = state_path();
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return core::fail(error.message());
  // The entries are empty in this state, so the new file will hold just this one command. A failed
  // rename stops before the write and leaves the old file in place.
  if (loaded.state == FileState::unreadable) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    fs::path aside = path;
    aside += ".unreadable-" + std::to_string(seconds);
    fs::rename(path, aside, error);
    if (error) return core::fail("couldn't move the unreadable " + path.string() + " aside: " + error.message());
  }
  nlohmann::json document = {{"commands", loaded.config.commands}};
  // Mode 0600 has no write bit for group or others, so the file passes load_file's mode check next
  // time.
  return core::write_file_atomically(path, document.dump(2), 0600);
}

SetupInfo info_for(const std::string& repository) {
  std::lock_guard lock(LOCK);
  SetupConfig config = load();
  SetupInfo info;
  if (auto found = config.commands.find(repository); found != config.commands.end()) {
    info.command = found->second;
    info.unset = false;
  }
  for (const auto& lockfile : kLockfiles) {
    // With an error code, a repository folder that is gone counts as having no lockfile instead of
    // throwing.
    std::error_code error;
    if (fs::is_regular_file(fs::path(repository) / lockfile.name, error)) {
      info.suggestion = lockfile.command;
      break;
    }
  }
  return info;
}

}  // namespace worktree_setup
