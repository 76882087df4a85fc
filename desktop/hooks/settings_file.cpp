/*
 * Adds and removes hook groups in an agent's settings file by splicing its text, so that
 * formatting outside the edited places survives. edit_settings_file() reads the file, has
 * apply_hooks_edit() compute the new text and writes it if it differs. The edit works from the
 * inside out: event arrays are rewritten first, then the hooks object, then the top level, each
 * through rewrite_container(), which returns unchanged containers byte for byte. Files that are
 * not strict JSON, or that repeat a key where the edit looks, are refused before anything is
 * written.
 */
#include "desktop/hooks/settings_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "desktop/agents/agent_session.h"
#include "desktop/hooks/json_spans.h"
#include "desktop/hooks/replace_file.h"

namespace desktop::hooks {
namespace {

// Levels recorded: the top object, `hooks`, its event arrays and their groups.
constexpr int kEditDepth = 3;
// Rounds allowed when another program keeps changing the file between the two reads.
constexpr int kMaxEditAttempts = 8;

// The range is half open, and the result views `text`, which must outlive it.
std::string_view slice(std::string_view text, std::size_t begin, std::size_t end) {
  return text.substr(begin, end - begin);
}

// The blanks and tabs that start the line holding `pos`.
std::string line_indent(std::string_view text, std::size_t pos) {
  // Searches from the byte before `pos`, so that a newline at `pos` itself is not taken as the
  // start of its line.
  std::size_t start = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  start = (start == std::string_view::npos || pos == 0) ? 0 : start + 1;
  std::size_t end = start;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::string(slice(text, start, end));
}

// The file's own indentation step, taken from its first member; two blanks when it shows none.
std::string indent_unit(std::string_view text, const JsonSpan& top) {
  if (top.members.empty()) return "  ";
  // The parser has made sure that only white space stands between the brace and the first key.
  std::string_view lead = slice(text, top.begin + 1, top.members.front().key_begin);
  std::size_t newline = lead.rfind('\n');
  if (newline == std::string_view::npos) return "  ";
  std::string unit(lead.substr(newline + 1));
  std::string base = line_indent(text, top.begin);
  // When the top brace is itself indented, only the extra part is the step: a brace at two blanks
  // and a key at six give four.
  if (unit.size() > base.size() && unit.compare(0, base.size(), base) == 0) unit.erase(0, base.size());
  // pretty() can repeat a single character only, so a step mixing blanks and tabs falls back to
  // two blanks.
  if (unit.empty() || unit.find_first_not_of(unit.front()) != std::string::npos) return "  ";
  return unit;
}

// `value` pretty-printed with the file's step, every line after the first starting with `base`.
std::string pretty(const Json& value, const std::string& unit, const std::string& base) {
  // `unit` must not be empty, which indent_unit() ensures; its length and first character are all
  // that dump() needs.
  std::string text = value.dump(static_cast<int>(unit.size()), unit.front());
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    // dump() escapes newlines inside strings, so each one found here is a line break of the
    // layout.
    if (c == '\n') out += base;
  }
  return out;
}

// One existing child of a container, as a byte range of the text. For an object member the range
// starts at the key, so a replacement has to contain the key too. `keep` set to false wins over a
// replacement.
struct Item {
  std::size_t begin = 0;  // a member's key or an element's value
  std::size_t end = 0;
  bool keep = true;
  std::optional<std::string> replacement;
};

// A new child, placed after the existing items that are kept.
struct Addition {
  std::optional<std::string> key;  // objects only
  Json value;
};

// The container's new text: kept items in place with their original separators, then the additions,
// laid out like the container's existing items. The original text when nothing changes.
std::string rewrite_container(std::string_view text, const JsonSpan& container, const std::vector<Item>& items,
                              const std::vector<Addition>& additions, const std::string& unit) {
  bool changed = !additions.empty();
  for (const auto& item : items) changed = changed || !item.keep || item.replacement;
  if (!changed) return std::string(slice(text, container.begin, container.end));

  std::string lead, trail, separator;
  if (!items.empty()) {
    lead = slice(text, container.begin + 1, items.front().begin);
    trail = slice(text, items.back().end, container.end - 1);
    // In "[1, 2]" the separator is ", ". A single item shows none, so a comma and the lead are
    // used: "[\n  1\n]" gives ",\n  ".
    separator = items.size() >= 2 ? std::string(slice(text, items[0].end, items[1].begin)) : "," + lead;
  } else {
    // An empty container shows no layout, so one is made up: for "{}" on a line indented by two
    // blanks with a step of two, children get four blanks and the closing brace two.
    std::string base = line_indent(text, container.begin);
    lead = "\n" + base + unit;
    trail = "\n" + base;
    separator = "," + lead;
  }
  // The lead's last line is the indentation of the children. Without a newline the container
  // stands on one line, and additions are written compactly.
  const std::size_t newline = lead.rfind('\n');
  const bool multiline = newline != std::string::npos;
  const std::string child_indent = multiline ? lead.substr(newline + 1) : "";

  std::string body;
  bool first = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].keep) continue;
    // A kept item brings the separator that stood before it, so dropping b from "[a, b, c]" leaves
    // "[a, c]". The first one written takes the lead instead, whatever its old place.
    if (!first) body += i > 0 ? std::string(slice(text, items[i - 1].end, items[i].begin)) : separator;
    body += items[i].replacement ? *items[i].replacement : std::string(slice(text, items[i].begin, items[i].end));
    first = false;
  }
  for (const auto& addition : additions) {
    if (!first) body += separator;
    if (addition.key) body += Json(*addition.key).dump() + (multiline ? ": " : ":");
    body += multiline ? pretty(addition.value, unit, child_indent) : addition.value.dump();
    first = false;
  }
  std::string out(1, text[container.begin]);
  // With nothing left, the lead and trail go too and only the two brackets remain.
  if (!first) out += lead + body + trail;
  out += text[container.end - 1];
  return out;
}

core::Error not_json(const std::filesystem::path& path, const std::string& message) {
  return core::Error(path.string() + " is not plain JSON, left untouched: " + message);
}

// The member of that name, or null; the caller has refused repeated keys.
const JsonSpan::Member* member_named(const JsonSpan& object, std::string_view key) {
  // The pointer leads into object.members and holds as long as that vector is unchanged;
  // apply_hooks_edit() also computes an index from it.
  for (const auto& member : object.members) {
    if (member.key == key) return &member;
  }
  return nullptr;
}

core::Result<void> refuse_repeated_keys(const JsonSpan& object, const std::filesystem::path& path,
                                        std::string_view where) {
  std::set<std::string_view> seen;
  for (const auto& member : object.members) {
    if (!seen.insert(member.key).second) {
      return core::fail(path.string() + " repeats the key \"" + member.key + "\" " + std::string(where) +
                        ", left untouched");
    }
  }
  return {};
}

core::Error not_an_object(const std::filesystem::path& path) {
  return core::Error(path.string() + ": the top level is not a JSON object, left untouched");
}

// The spans of a settings file, or why it is refused. A top level that is not an object is returned as it
// is; callers decide.
core::Result<JsonSpan> parse_settings_spans(std::string_view text, const std::filesystem::path& path) {
  // At this depth the groups in an event array have spans but no recorded members; parse_group()
  // reads their content from the text.
  auto spans = parse_json_spans(text, kEditDepth);
  if (!spans) return std::unexpected(not_json(path, spans.error().message));
  if (spans->kind != JsonSpan::Kind::object) return spans;
  QV_TRY_VOID(refuse_repeated_keys(*spans, path, "at the top level"));
  // A `hooks` value of another kind passes here, and apply_hooks_edit() decides what becomes of
  // it.
  if (const auto* hooks = member_named(*spans, "hooks"); hooks && hooks->value->kind == JsonSpan::Kind::object) {
    QV_TRY_VOID(refuse_repeated_keys(*hooks->value, path, "in \"hooks\""));
  }
  return spans;
}

// Turns a group's bytes into the Json that owned() judges. The result can be null, so owned() has
// to accept values that are not objects.
Json parse_group(std::string_view text, const JsonSpan& group) {
  try {
    return Json::parse(slice(text, group.begin, group.end));
  } catch (const Json::exception&) {
    return nullptr;  // strict JSON nlohmann does not take (a lone surrogate escape): not ours
  }
}

// The new text of one event array, and whether it is left empty.
std::pair<std::string, bool> edit_event_array(std::string_view text, const JsonSpan& array, const HooksEdit& edit,
                                              const std::optional<Json>& append, const std::string& unit) {
  std::vector<Item> items;
  std::size_t kept = 0;
  for (const auto& element : array.elements) {
    Item item{element->begin, element->end, true, std::nullopt};
    // Every owned group goes, and the new one is added at the end, so installing again replaces
    // the earlier group instead of doubling it.
    item.keep = !edit.owned(parse_group(text, *element));
    kept += item.keep;
    items.push_back(std::move(item));
  }
  std::vector<Addition> additions;
  if (append) additions.push_back({std::nullopt, *append});
  // An array that was empty to begin with also counts as left empty, unless a group is appended.
  return {rewrite_container(text, array, items, additions, unit), kept == 0 && !append};
}

// Applies the edit to each event it names. Items, `emptied` and hooks.members share their indexes,
// and events not yet in the object become additions.
std::string edit_hooks_object(std::string_view text, const JsonSpan& hooks, const HooksEdit& edit,
                              const std::string& unit) {
  std::vector<Item> items;
  std::vector<bool> emptied;
  for (const auto& member : hooks.members) {
    items.push_back(Item{member.key_begin, member.value->end, true, std::nullopt});
    // Marks arrays that are already empty, including those of events the edit does not name, so
    // drop_empty_events removes them as well.
    emptied.push_back(member.value->kind == JsonSpan::Kind::array && member.value->elements.empty());
  }
  std::vector<Addition> additions;
  for (const auto& [event, append] : edit.events) {
    std::size_t index = 0;
    while (index < hooks.members.size() && hooks.members[index].key != event) ++index;
    if (index == hooks.members.size()) {
      // An event that is absent and has nothing to append needs no change.
      if (append) additions.push_back({event, Json::array({*append})});
      continue;
    }
    const JsonSpan& value = *hooks.members[index].value;
    if (value.kind != JsonSpan::Kind::array) {
      // A value that is not an array holds no groups to remove, so a pure removal leaves it alone;
      // an append replaces it whole with a new array.
      if (!append) continue;
      std::string key_text(slice(text, hooks.members[index].key_begin, value.begin));
      items[index].replacement = key_text + pretty(Json::array({*append}), unit, line_indent(text, value.begin));
      continue;
    }
    auto [array_text, empty] = edit_event_array(text, value, edit, append, unit);
    // The replacement stays unset when the text is the same, so that rewrite_container() can tell
    // that nothing changed.
    if (array_text != slice(text, value.begin, value.end)) {
      items[index].replacement = std::string(slice(text, hooks.members[index].key_begin, value.begin)) + array_text;
    }
    // Overrides the mark set above: an array that was empty but has just received a group must not
    // be dropped.
    emptied[index] = empty;
  }
  if (edit.drop_empty_events) {
    for (std::size_t i = 0; i < items.size(); ++i) items[i].keep = !emptied[i];
  }
  return rewrite_container(text, hooks, items, additions, unit);
}

// Keeps a missing file apart from an empty one, since the first may be created and the second is
// refused as not being JSON.
struct FileText {
  bool exists = false;
  std::string text;
};

core::Result<FileText> read_file(const std::filesystem::path& path) {
  std::error_code error;
  // exists() follows links, so a dangling link is tested for separately: it is not treated as a
  // missing file, and opening it reports an error.
  if (!std::filesystem::exists(path, error) && !std::filesystem::is_symlink(path, error)) return FileText{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail("failed to read " + path.string() + ": " + std::strerror(errno));
  FileText file{true, std::string(std::istreambuf_iterator<char>(in), {})};
  if (in.bad()) return core::fail("failed to read " + path.string() + ": " + std::strerror(errno));
  return file;
}

}  // namespace

core::Result<std::filesystem::path> settings_path(std::string_view agent) {
  const std::filesystem::path home = agent_session::home();
  if (agent == "claude") return home / ".claude" / "settings.json";
  if (agent == "codex") return home / ".codex" / "hooks.json";
  return core::fail("unknown agent: " + std::string(agent));
}

// True when some entry's command contains the marker anywhere in its text. A group of an
// unexpected shape gives false instead of an exception.
bool group_has_marker(const Json& group, std::string_view marker) {
  if (!group.is_object()) return false;
  auto entries = group.find("hooks");
  if (entries == group.end() || !entries->is_array()) return false;
  for (const auto& entry : *entries) {
    if (!entry.is_object()) continue;
    auto command = entry.find("command");
    // The type is checked first because get_ref() throws on a value that is not a string.
    if (command != entry.end() && command->is_string() &&
        command->get_ref<const std::string&>().find(marker) != std::string::npos) {
      return true;
    }
  }
  return false;
}

core::Result<Json> parse_settings(std::string_view text, const std::filesystem::path& path) {
  // The strict pass comes first because it refuses repeated keys, which Json::parse would accept.
  QV_TRY(JsonSpan top, parse_settings_spans(text, path));
  if (top.kind != JsonSpan::Kind::object) return std::unexpected(not_an_object(path));
  try {
    return Json::parse(text);
  } catch (const Json::exception& fault) {
    return std::unexpected(not_json(path, fault.what()));
  }
}

core::Result<Json> read_json_object(const std::filesystem::path& path) {
  QV_TRY(FileText file, read_file(path));
  // A missing file reads as an empty object, so callers need no case of their own for it.
  if (!file.exists) return Json::object();
  return parse_settings(file.text, path);
}

core::Result<std::string> apply_hooks_edit(std::string_view text, const std::filesystem::path& path,
                                           const HooksEdit& edit) {
  QV_TRY(JsonSpan top, parse_settings_spans(text, path));
  // The complete hooks object to write when the file has none that can be edited. It stays empty
  // when the edit only removes.
  Json fresh = Json::object();
  for (const auto& [event, append] : edit.events) {
    if (append) fresh[event] = Json::array({*append});
  }
  if (top.kind != JsonSpan::Kind::object) {
    // Nothing to remove from a value that holds no hooks; nothing can be added to it.
    if (fresh.empty()) return std::string(text);
    return std::unexpected(not_an_object(path));
  }
  const std::string unit = indent_unit(text, top);

  std::vector<Item> items;
  for (const auto& member : top.members) items.push_back(Item{member.key_begin, member.value->end, true, std::nullopt});
  std::vector<Addition> additions;
  const JsonSpan::Member* hooks = member_named(top, "hooks");
  if (hooks == nullptr) {
    if (!fresh.empty()) additions.push_back({"hooks", fresh});
  } else {
    // `items` was filled in the order of top.members, so the member's position there is also its
    // index in `items`.
    std::size_t index = static_cast<std::size_t>(hooks - top.members.data());
    std::string key_text(slice(text, hooks->key_begin, hooks->value->begin));
    if (hooks->value->kind == JsonSpan::Kind::object) {
      std::string edited = edit_hooks_object(text, *hooks->value, edit, unit);
      if (edited != slice(text, hooks->value->begin, hooks->value->end)) items[index].replacement = key_text + edited;
    } else if (!fresh.empty()) {
      // A `hooks` value that is not an object, such as null, is replaced whole, but only when
      // there is something to add.
      items[index].replacement = key_text + pretty(fresh, unit, line_indent(text, hooks->value->begin));
    }
  }
  std::string edited = rewrite_container(text, top, items, additions, unit);
  // Text around the top object, such as a final newline, is carried over.
  return std::string(slice(text, 0, top.begin)) + edited + std::string(text.substr(top.end));
}

// Reads, edits and compares before writing, so repeating the same edit on a file that already has
// its result writes nothing.
core::Result<void> edit_settings_file(const std::filesystem::path& path, const HooksEdit& edit) {
  bool appends = false;
  for (const auto& event : edit.events) appends = appends || event.second.has_value();
  for (int attempt = 0; attempt < kMaxEditAttempts; ++attempt) {
    QV_TRY(FileText before, read_file(path));
    // A removal must not create a file that was not there.
    if (!before.exists && !appends) return {};
    // A missing file is edited as "{}", so an appended group yields an object holding just
    // `hooks`, indented by two blanks.
    QV_TRY(std::string edited, apply_hooks_edit(before.exists ? before.text : "{}", path, edit));
    if (before.exists && edited == before.text) return {};
    // An agent tool that wrote the file meanwhile keeps its write: the edit is made again on top of it.
    QV_TRY(FileText now, read_file(path));
    // Appearing or vanishing counts as a change too; the next round starts from a new read, and
    // the text computed here is discarded.
    if (now.exists != before.exists || now.text != before.text) continue;
    return replace_file(path, edited);
  }
  return core::fail(path.string() + " kept changing while it was being edited; try again");
}

}  // namespace desktop::hooks
