/*
 * Finds the session id an agent tool wrote to disk under the home folder, and stores one agent
 * preference there. A capture turns the caller's time into a threshold, then walks the tool's
 * session tree, parses each matching file as JSON, filters by folder, time and exclusion list, and
 * keeps the newest candidate. Codex and OpenCode differ in what they read and which time they rank
 * by, but share the walk, the parsing helpers and the tie rule. The Claude lookups parse nothing
 * and only test whether directory entries exist. No state is held between calls, so the home
 * folder is worked out afresh each time.
 */
#include "desktop/agents/agent_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/utf8_lossy.h"
#include "desktop/hooks/replace_file.h"

namespace desktop::agent_session {
namespace {

using Json = nlohmann::json;

// A session file whose first line (or whole text, for OpenCode) is longer than this is skipped.
constexpr std::size_t kReadLimit = 16u << 20;
constexpr std::size_t kReadChunk = 64u << 10;

// Fractions of a millisecond are cut off: 5 s and 1,999,999 ns give 5001.
std::int64_t modified_ms(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

struct Found {
  std::string path;
  std::string name;
  std::int64_t modified_ms = 0;
};

// Every file under `root` whose name `wanted` accepts, in listing order, following symbolic links; a
// folder reached a second time (a link cycle, or two links to one folder) is not walked again.
void walk(const std::string& root, const std::function<bool(std::string_view)>& wanted,
          const std::function<void(const Found&)>& visit) {
  // Folders are identified by device and inode rather than by path, because a link cycle yields
  // endlessly many different paths to the same folder.
  std::set<std::pair<dev_t, ino_t>> walked;
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (!walked.insert({info.st_dev, info.st_ino}).second) continue;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) continue;
    std::vector<std::string> subfolders;
    while (const dirent* entry = ::readdir(listing)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = folder + "/" + std::string(name);
      // The type hint spares a stat for entries that can be neither a folder nor a wanted file.
      // Links and unknown types must still be resolved, since either may turn out to be a folder;
      // some file systems report every entry as unknown.
      const bool maybe_folder = entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
      const bool maybe_wanted = wanted(name);
      if (!maybe_folder && !maybe_wanted) continue;
      struct stat entry_info {};
      // stat follows links, so a linked file is judged by its target's type and time, and a
      // dangling link is skipped.
      if (::stat(path.c_str(), &entry_info) != 0) continue;
      if (S_ISDIR(entry_info.st_mode)) {
        subfolders.push_back(std::move(path));
      } else if (S_ISREG(entry_info.st_mode) && maybe_wanted) {
        visit(Found{std::move(path), std::string(name), modified_ms(entry_info)});
      }
    }
    ::closedir(listing);
    // Depth first, in listing order: the first sub-folder is walked next.
    pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                   std::make_move_iterator(subfolders.rend()));
  }
}

// The file's first line (without its newline), or none when it cannot be read or is over the limit.
std::optional<std::string> first_line(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string line;
  char buffer[kReadChunk];
  std::optional<std::string> result;
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    std::size_t newline = chunk.find('\n');
    // Without a newline, find returns npos and substr takes the whole chunk; with one, only the
    // bytes before it are added.
    line.append(chunk.substr(0, newline));
    // Checked after each append, so the line outgrows the limit by at most one chunk before the
    // file is given up.
    if (line.size() > kReadLimit) break;
    // End of file also completes a line, so a file without a final newline still counts. An empty
    // file gives an empty string, which parse_object then rejects.
    if (newline != std::string_view::npos || got == 0) {
      result = std::move(line);
      break;
    }
  }
  ::close(fd);
  return result;
}

std::optional<std::string> whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[kReadChunk];
  // The last, partly filled read sets the stream's fail state although it delivered bytes; the
  // gcount test keeps that tail from being lost.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kReadLimit) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<Json> parse_object(std::string_view text) {
  // With exceptions turned off, malformed text comes back as a discarded value, so one broken
  // session file cannot abort a whole walk.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Returns a pointer into the object, valid only while that object lives unchanged. Null covers
// both a missing member and one that is not a string.
const std::string* string_member(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The last five "-"-separated parts of the file name without its extension: the UUID of
// rollout-<date>-<time>-<uuid>.jsonl.
std::string id_from_rollout_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.rfind('.'));
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t dash = stem.find('-', start);
    // On the last part dash is npos, and the oversized length is clamped by substr to the end of
    // the stem.
    parts.push_back(stem.substr(start, dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // "rollout-a-b" splits into three parts and gives an empty id, which capture_codex skips. A name
  // with date, time and UUID, such as rollout-2025-06-15T10-20-30-<uuid>, splits into eleven, of
  // which the last five are joined again.
  if (parts.size() < 5) return "";
  std::string id;
  for (std::size_t i = parts.size() - 5; i < parts.size(); ++i) {
    if (i > parts.size() - 5) id += '-';
    id += parts[i];
  }
  return id;
}

// session_id is consulted only when id is absent; an id that is present but not a string leads
// straight to the file name.
std::optional<std::string> codex_session_id(const Json& first, std::string_view file_name) {
  if (auto found = first.find("id"); found != first.end()) {
    if (found->is_string()) return found->get<std::string>();
  } else if (const auto* session_id = string_member(first, "session_id")) {
    return *session_id;
  }
  return id_from_rollout_name(file_name);
}

bool listed(const std::vector<std::string>& exclude, const std::string& id) {
  return std::find(exclude.begin(), exclude.end(), id) != exclude.end();
}

struct Candidate {
  std::string id;
  std::int64_t time = std::numeric_limits<std::int64_t>::min();
};

// The comparison is strict, so on equal times the candidate met first stays, which makes the walk
// order decide ties.
void keep_newer(std::optional<Candidate>& kept, std::string id, std::int64_t time) {
  if (!kept || time > kept->time) kept = Candidate{std::move(id), time};
}

std::optional<std::string> capture_codex(const std::string& cwd, std::int64_t threshold,
                                         const std::vector<std::string>& exclude) {
  std::optional<Candidate> kept;
  auto rollout = [](std::string_view name) {
    return name.starts_with("rollout-") && name.ends_with(".jsonl");
  };
  walk((home() / ".codex" / "sessions").string(), rollout, [&](const Found& file) {
    auto line = first_line(file.path);
    if (!line) return;
    auto first = parse_object(trim(*line));
    if (!first) return;
    auto id = codex_session_id(*first, file.name);
    if (!id || id->empty()) return;
    const std::string* folder = string_member(*first, "cwd");
    // workdir stands in only when cwd is absent altogether. A session that names no folder, or an
    // empty one, is accepted for any cwd.
    if (first->find("cwd") == first->end()) folder = string_member(*first, "workdir");
    if (folder != nullptr && !folder->empty() && *folder != cwd) return;
    // The threshold itself is included. Exclusion is applied before ranking, so an excluded newest
    // session lets the next newest win.
    if (file.modified_ms < threshold || listed(exclude, *id)) return;
    keep_newer(kept, std::move(*id), file.modified_ms);
  });
  return kept ? std::optional(kept->id) : std::nullopt;
}

std::int64_t integer_member(const Json& object, const char* key, std::int64_t fallback) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return fallback;
  // Values above the signed maximum are clamped, since converting them would turn a huge time
  // negative and make it look old.
  if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return found->get<std::int64_t>();
}

std::optional<std::string> capture_opencode(const std::string& cwd, std::int64_t threshold,
                                            const std::vector<std::string>& exclude) {
  std::optional<Candidate> kept;
  auto session = [](std::string_view name) {
    // Requiring the dot past position 0 leaves out a file named just ".json", which has no stem.
    std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.substr(dot) == ".json";
  };
  walk((home() / ".local" / "share" / "opencode" / "storage" / "session").string(), session, [&](const Found& file) {
    auto text = whole_file(file.path);
    if (!text) return;
    auto record = parse_object(*text);
    if (!record) return;
    const std::string* id = string_member(*record, "id");
    if (id == nullptr || id->empty()) return;
    const std::string* directory = string_member(*record, "directory");
    // A directory string must equal cwd. A record without the member matches only an empty cwd,
    // and a directory of another type matches nothing. This is stricter than the Codex rule, where
    // a missing folder fits any cwd.
    if (directory != nullptr ? *directory != cwd : (record->contains("directory") || !cwd.empty())) return;
    std::int64_t created = 0;
    std::int64_t updated = 0;
    auto time = record->find("time");
    if (time != record->end() && time->is_object()) {
      created = integer_member(*time, "created", 0);
      // A missing updated time falls back to created, so such a session still ranks by its
      // creation.
      updated = integer_member(*time, "updated", created);
    }
    // Creation time decides whether a session qualifies, while the update time passed to
    // keep_newer decides which one wins. An old session that was updated recently is therefore not
    // taken.
    if (created < threshold || listed(exclude, *id)) return;
    keep_newer(kept, *id, updated);
  });
  return kept ? std::optional(kept->id) : std::nullopt;
}

bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::filesystem::path pref_path() { return home() / ".quorvane" / "agent"; }

}  // namespace

std::filesystem::path home() {
  const char* value = std::getenv("HOME");
  if (value == nullptr || *value == '\0' || !core::is_utf8(value)) return "/tmp";
  return value;
}

std::optional<std::string> capture(const std::string& cmd, const std::string& cwd, std::int64_t after_ms,
                                   const std::vector<std::string>& exclude) {
  // Subtracting the slack from a value near the minimum would overflow, which is undefined for
  // signed integers, so the threshold stops at the minimum. Normally 1,750,000,000,000 becomes
  // 1,749,999,700,000, five minutes earlier.
  const std::int64_t threshold = after_ms < std::numeric_limits<std::int64_t>::min() + kStartSlackMs
                                     ? std::numeric_limits<std::int64_t>::min()
                                     : after_ms - kStartSlackMs;
  if (cmd == "codex") return capture_codex(cwd, threshold, exclude);
  if (cmd == "opencode") return capture_opencode(cwd, threshold, exclude);
  return std::nullopt;
}

bool claude_session_exists(const std::string& session_id) {
  // Both forms are checked: the name with its extension must fit the 255-byte limit, and the bare
  // id must not be empty or a dot name. An empty id would otherwise pass as ".jsonl".
  if (!plain_file_name(session_id + ".jsonl") || !plain_file_name(session_id)) return false;
  const std::string projects = (home() / ".claude" / "projects").string();
  DIR* listing = ::opendir(projects.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    std::string transcript = projects + "/" + std::string(name) + "/" + session_id + ".jsonl";
    // Entries that are not folders need no test of their own, because stat on a path below them
    // fails.
    if (::stat(transcript.c_str(), &info) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

bool has_claude_session(const std::string& cwd) {
  std::string name = cwd;
  // "/home/me/repo" becomes "-home-me-repo", the folder name looked for. An empty cwd stays empty
  // and is refused by the next check.
  std::replace(name.begin(), name.end(), '/', '-');
  if (!plain_file_name(name)) return false;
  const std::string folder = (home() / ".claude" / "projects" / name).string();
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return false;
  bool any = false;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") {
      any = true;
      break;
    }
  }
  ::closedir(listing);
  return any;
}

std::optional<std::string> get_pref() {
  auto text = whole_file(pref_path().string());
  if (!text) return std::nullopt;
  // A file with only white space gives an empty string, distinct from none for a file that could
  // not be read.
  return std::string(trim(*text));
}

core::Result<void> set_pref(const std::string& agent) {
  return hooks::replace_file(pref_path(), trim(agent));
}

}  // namespace desktop::agent_session
