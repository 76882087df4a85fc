// The agent tools' JSON settings files, as the cockpit edits them: it owns some hook groups in the
// `hooks` event arrays, recognised by a marker in their command, and nothing else. An edit splices those
// arrays in the file's own text, so every byte it does not own (the user's keys, their order, number
// spellings, escapes, white space, other tools' groups) stays as it was. A file that is not strict JSON,
// whose top level is not an object, or that repeats a key at the top level or in `hooks`, is refused and
// left untouched.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace desktop::hooks {

using Json = nlohmann::json;

// The home folder the settings files live under: HOME, or /tmp when it is unset.
std::filesystem::path home_folder();

// `.claude/settings.json` for claude, `.codex/hooks.json` for codex, else "unknown agent: " + name.
core::Result<std::filesystem::path> settings_path(std::string_view agent);

// Whether a hook group holds an entry whose command contains `marker`.
bool group_has_marker(const Json& group, std::string_view marker);

// A settings file's content parsed strictly: the whole value, or the file and the parser's message.
core::Result<Json> parse_settings(std::string_view text, const std::filesystem::path& path);

// Reads a settings file: a missing file is an empty object; a file that is unreadable, not strict JSON
// or not an object fails.
core::Result<Json> read_json_object(const std::filesystem::path& path);

// One change to the hook groups of a settings file.
struct HooksEdit {
  // Every group this predicate accepts is taken out of each event listed in `events`.
  std::function<bool(const Json& group)> owned;
  // The events looked at, in order, each with the group to append at its end (none: only remove).
  std::vector<std::pair<std::string, std::optional<Json>>> events;
  // After the removal, drop every member of `hooks` whose array is empty, whatever its name.
  bool drop_empty_events = false;
};

// Applies the edit to the text of a settings file (an object); the new text, or the parse error.
core::Result<std::string> apply_hooks_edit(std::string_view text, const std::filesystem::path& path,
                                           const HooksEdit& edit);

// Applies the edit to the file. A missing file is created (with its folders) when the edit appends
// something, and left missing otherwise. The file is written atomically, only when its text changes, and
// the edit is redone on the new content when the file changed while it was being made.
core::Result<void> edit_settings_file(const std::filesystem::path& path, const HooksEdit& edit);

}  // namespace desktop::hooks
