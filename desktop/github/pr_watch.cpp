/*
 * Keeps the pull-request watch and merge queue in one JSON file, with a parsed copy cached in a
 * snapshot that shares the file's lock. A public operation locks, gets the state by reference from
 * `current_state`, and a mutating one edits it in place and ends in `save_state`, directly or
 * through `save_queue`. Reading goes from raw bytes through a strict parser into typed readers
 * that stop at the first error; writing builds the text partly by hand. The cached state counts as
 * current only while its recorded bytes equal the file's, so a failed save makes the next
 * operation parse the file again.
 */
#include "desktop/github/pr_watch.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/atomic_file.h"
#include "core/log.h"
#include "desktop/dispatch/command_args.h"
#include "desktop/github/github_text.h"

namespace pr_watch {
namespace {

using core::Result;

spdlog::logger& logger() { return core::log("quorvane_desktop_lib::pr_watch"); }

// Carries only the error side, so one `return wrong(...)` fits functions whose results hold
// different value types.
std::unexpected<core::Error> wrong(const Json& value, std::string_view expected) {
  return std::unexpected(desktop::invalid_type(value, expected));
}

// One struct's members by name (object form) or by place (array form).
class Fields {
 public:
  static Result<Fields> of(const Json& value, std::string_view type, std::vector<const char*> names) {
    if (!value.is_object() && !value.is_array()) return wrong(value, "struct " + std::string(type));
    if (value.is_array() && value.size() > names.size()) {
      return core::fail("invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(type) +
                        " with " + std::to_string(names.size()) + " elements");
    }
    return Fields(value, std::move(names));
  }
  // The member's value, or null when it is missing.
  const Json* get(std::size_t index) const {
    // An explicit JSON null counts as present. `"pane_id": null` reaches `optional_text` and
    // becomes none, while `"auto_review": null` reaches `boolean` and is an error.
    if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
    auto found = value_.find(names_[index]);
    return found == value_.end() ? nullptr : &*found;
  }
  Result<const Json*> required(std::size_t index) const {
    const Json* found = get(index);
    if (found == nullptr) return core::fail("missing field `" + std::string(names_[index]) + "`");
    return found;
  }

 private:
  Fields(const Json& value, std::vector<const char*> names) : value_(value), names_(std::move(names)) {}
  // Refers to the caller's value without copying it, so that value must outlive this object and
  // the pointers `get` hands out.
  const Json& value_;
  std::vector<const char*> names_;
};

Result<std::string> text(const Json& value) {
  if (!value.is_string()) return wrong(value, "a string");
  return value.get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  QV_TRY(std::string found, text(value));
  return std::optional<std::string>(std::move(found));
}

Result<bool> boolean(const Json& value) {
  if (!value.is_boolean()) return wrong(value, "a boolean");
  return value.get<bool>();
}

// The parser stores a non-negative integer as unsigned, so 7 passes while -7 and 7.0 are refused.
// `expected` lets `unsigned32` name its own type in the message.
Result<std::uint64_t> unsigned64(const Json& value, std::string_view expected = "u64") {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  return wrong(value, expected);
}

Result<std::uint32_t> unsigned32(const Json& value) {
  QV_TRY(std::uint64_t number, unsigned64(value, "u32"));
  // 4294967295 still fits; 4294967296 is refused here, where the cast below would wrap it to 0.
  if (number > UINT32_MAX) return core::fail("invalid value: integer `" + std::to_string(number) + "`, expected u32");
  return static_cast<std::uint32_t>(number);
}

Result<std::vector<std::string>> strings(const Json& value) {
  if (!value.is_array()) return wrong(value, "a sequence");
  std::vector<std::string> list;
  for (const Json& element : value) {
    QV_TRY(std::string found, text(element));
    list.push_back(std::move(found));
  }
  return list;
}

// Repeated strings collapse in the set without an error. On a failure `into` keeps what was
// inserted so far, so the caller must discard it, as `state_from_json` does by returning the
// error.
template <class Set>
Result<void> insert_strings(const Json& value, Set& into) {
  if (!value.is_array()) return wrong(value, "a sequence");
  for (const Json& element : value) {
    if (!element.is_string()) return wrong(element, "a string");
    into.insert(element.get_ref<const std::string&>());
  }
  return {};
}

Result<ReviewSummary> summary_from_json(const Json& value) {
  // The array form must carry all three values although an object may omit `pane_id`: `["a","b"]`
  // fails here, `["a","b",null]` passes.
  if (value.is_array() && value.size() < 3) {
    return core::fail("invalid length " + std::to_string(value.size()) + ", expected struct ReviewSummary with 3 elements");
  }
  QV_TRY(Fields fields, Fields::of(value, "ReviewSummary", {"summary", "updated_at", "pane_id"}));
  ReviewSummary summary;
  QV_TRY(const Json* text_value, fields.required(0));
  QV_TRY(summary.summary, text(*text_value));
  QV_TRY(const Json* time_value, fields.required(1));
  QV_TRY(summary.updated_at, text(*time_value));
  if (const Json* pane = fields.get(2)) {
    QV_TRY(summary.pane_id, optional_text(*pane));
  }
  return summary;
}

Result<MergeQueueItem> item_from_json(const Json& value) {
  QV_TRY(Fields fields, Fields::of(value, "MergeQueueItem", {"repo", "number", "title", "position", "status", "note"}));
  MergeQueueItem item;
  QV_TRY(const Json* repo, fields.required(0));
  QV_TRY(item.repo, text(*repo));
  QV_TRY(const Json* number, fields.required(1));
  QV_TRY(item.number, unsigned64(*number));
  QV_TRY(const Json* title, fields.required(2));
  QV_TRY(item.title, text(*title));
  QV_TRY(const Json* position, fields.required(3));
  QV_TRY(item.position, unsigned32(*position));
  QV_TRY(const Json* status, fields.required(4));
  QV_TRY(item.status, text(*status));
  // Only the note may be missing, so an array of five values is enough. `position` is required
  // even though `save_queue` renumbers it from the order of the list.
  if (const Json* note = fields.get(5)) {
    QV_TRY(item.note, optional_text(*note));
  }
  return item;
}

// Each of the five members may be missing, so `{}` gives the default state. One bad entry anywhere
// inside a member fails the whole read; nothing is kept in part.
Result<PrWatchState> state_from_json(const Json& value) {
  QV_TRY(Fields fields, Fields::of(value, "PrWatchState", {"config", "seeded_repos", "seen", "summaries", "queue"}));
  PrWatchState state;
  if (const Json* config = fields.get(0)) {
    QV_TRY(state.config, config_from_json(*config));
  }
  if (const Json* seeded = fields.get(1)) {
    QV_TRY_VOID(insert_strings(*seeded, state.seeded_repos));
  }
  if (const Json* seen = fields.get(2)) {
    // Sizing the table up front spares repeated rehashing while a long list is inserted.
    if (seen->is_array()) state.seen.reserve(seen->size());
    QV_TRY_VOID(insert_strings(*seen, state.seen));
  }
  if (const Json* summaries = fields.get(3)) {
    if (!summaries->is_object()) return wrong(*summaries, "a map");
    for (const auto& [key, entry] : summaries->items()) {
      QV_TRY(ReviewSummary summary, summary_from_json(entry));
      state.summaries[key] = std::move(summary);
    }
  }
  if (const Json* queue = fields.get(4)) {
    if (!queue->is_array()) return wrong(*queue, "a sequence");
    for (const Json& entry : *queue) {
      QV_TRY(MergeQueueItem item, item_from_json(entry));
      state.queue.push_back(std::move(item));
    }
  }
  return state;
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The repository part of a key ("owner/name" of "owner/name#7") and its number.
std::pair<std::string_view, std::uint64_t> split_key(const std::string& key) {
  // Searches from the end, so the number is what follows the last '#'. A key without one is
  // returned whole with number 0, and digits that do not parse also give 0. The returned view
  // points into `key`, which must outlive it.
  std::size_t hash = key.rfind('#');
  if (hash == std::string::npos) return {key, 0};
  return {std::string_view(key).substr(0, hash), std::strtoull(key.c_str() + hash + 1, nullptr, 10)};
}

// Keeps the newest kSeenPerRepo keys (by number) of each of `repos`, in one pass over `seen`.
template <class Repos>
void bound_seen(PrWatchState& state, const Repos& repos) {
  // The transparent `std::less<>` lets the string views from `split_key` be looked up without
  // building a string for each key. The lists hold pointers to elements of `state.seen`, so
  // nothing may be erased from it until they have been used.
  std::map<std::string, std::vector<std::pair<std::uint64_t, const std::string*>>, std::less<>> keys;
  for (const auto& [repo, unused] : repos) keys[repo];
  for (const std::string& key : state.seen) {
    auto [repo, number] = split_key(key);
    // Keys of repositories outside `repos` are passed over here, so they are neither counted nor
    // dropped.
    if (auto found = keys.find(repo); found != keys.end()) found->second.emplace_back(number, &key);
  }
  std::vector<std::string> dropped;
  for (auto& [repo, list] : keys) {
    if (list.size() <= kSeenPerRepo) continue;
    std::sort(list.begin(), list.end());
    // After the ascending sort the surplus is at the front: with 2003 keys, i runs over 0, 1 and
    // 2, and the three lowest numbers go. The strings are copied so that the erase below does not
    // take its argument from the element it destroys.
    for (std::size_t i = 0; i + kSeenPerRepo < list.size(); ++i) dropped.push_back(*list[i].second);
  }
  for (const std::string& key : dropped) state.seen.erase(key);
}

void bound_summaries(PrWatchState& state) {
  while (state.summaries.size() > kMaxSummaries) {
    // Times are compared as text. That follows time order for what `rfc3339` writes: the fields
    // run from year to second at fixed width, and '+' sorts before both '.' and the digits, so a
    // shorter fraction comes before its longer continuation. On a tie the first key in map order
    // goes.
    auto oldest = std::min_element(state.summaries.begin(), state.summaries.end(),
                                   [](const auto& a, const auto& b) { return a.second.updated_at < b.second.updated_at; });
    state.summaries.erase(oldest);
  }
}

// Why saves are refused: an unreadable file that could not be moved aside; guarded by state_lock().
std::optional<std::string> stuck_file;

std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Moves an unreadable file out of the way so that no save replaces what it held.
void set_aside(const std::filesystem::path& path, const std::string& reason) {
  std::filesystem::path aside = path;
  // `+=` appends to the file name without a separator, so the file stays in its folder and the
  // rename does not cross file systems.
  aside += ".unreadable-" + utc_stamp();
  std::error_code error;
  std::filesystem::rename(path, aside, error);
  if (error) {
    // From here `save_state` refuses with this message, until a later read finds the file
    // readable, gone, or movable after all.
    stuck_file = path.string() + " could not be read (" + reason + ") nor moved aside (" + error.message() +
                 "); fix or remove it";
    logger().warn("{}", *stuck_file);
    return;
  }
  stuck_file.reset();
  logger().warn("{} could not be read ({}); kept as {}, starting from the default state", path.string(), reason,
                aside.string());
}

// The file's bytes as last read or written here, with the state they hold, so that a file that has not
// changed since is not parsed again; every operation still reads the file. Guarded by state_lock().
struct Snapshot {
  std::filesystem::path path;
  std::optional<std::string> text;  // none: matches no file
  PrWatchState state;
};
Snapshot snapshot;

// The file's bytes; none when it is missing or was set aside because it could not be read.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::error_code error;
  // `symlink_status` looks at the link itself, so a dangling link counts as present. Its open then
  // fails and it is moved aside, instead of being taken for a missing file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
    stuck_file.reset();
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A failed open sets the fail bit without the eof bit. An empty file does not end here: it
  // yields empty text, which the parser then refuses.
  if (!in.good() && !in.eof()) {
    set_aside(path, "unreadable");
    return std::nullopt;
  }
  return std::move(text).str();
}

// The state the file holds now (the defaults when there is none), kept in the snapshot so that an
// operation changes it in place and `save_state` records what it wrote.
PrWatchState& current_state() {
  std::filesystem::path path = state_path();
  std::optional<std::string> text = read_text(path);
  // The path is compared as well because `state_path` reads HOME anew on each call.
  if (text && snapshot.text == text && snapshot.path == path) {
    stuck_file.reset();
    return snapshot.state;
  }
  // Reset before parsing: if the file is missing or refused, the caller gets defaults, and the
  // empty `text` keeps those defaults from being matched to a file later.
  snapshot = Snapshot{path, std::nullopt, {}};
  if (!text) return snapshot.state;
  auto state = state_from_text(*text);
  if (!state) {
    set_aside(path, state.error().message);
    return snapshot.state;
  }
  stuck_file.reset();
  snapshot.state = std::move(*state);
  snapshot.text = std::move(text);
  return snapshot.state;
}

// Last step of the operations that change the queue. Positions are rewritten from the list order,
// so removing the first of 0, 1, 2 leaves 0, 1. The caller gets the queue only if the save
// succeeded.
Result<std::vector<MergeQueueItem>> save_queue(PrWatchState& state) {
  for (std::size_t i = 0; i < state.queue.size(); ++i) state.queue[i].position = static_cast<std::uint32_t>(i);
  std::vector<MergeQueueItem> copy = state.queue;
  QV_TRY_VOID(save_state(state));
  return copy;
}

bool same(const MergeQueueItem& item, const std::string& repo, std::uint64_t number) {
  return item.repo == repo && item.number == number;
}

}  // namespace

std::string default_merge_method() { return "squash"; }

// The JSON type keeps insertion order, so the order of these assignments is the order of members
// in the file.
Json to_json(const PrWatchConfig& config) {
  Json value = Json::object();
  value["repos"] = config.repos;
  value["auto_review"] = config.auto_review;
  value["merge_method"] = config.merge_method;
  value["auto_update_branch"] = config.auto_update_branch;
  return value;
}

Json to_json(const ReviewSummary& summary) {
  Json value = Json::object();
  value["summary"] = summary.summary;
  value["updated_at"] = summary.updated_at;
  // None is written as null rather than left out, and `optional_text` reads it back as none.
  value["pane_id"] = optional_json(summary.pane_id);
  return value;
}

Json to_json(const MergeQueueItem& item) {
  Json value = Json::object();
  value["repo"] = item.repo;
  value["number"] = item.number;
  value["title"] = item.title;
  value["position"] = item.position;
  value["status"] = item.status;
  value["note"] = optional_json(item.note);
  return value;
}

Json to_json(const std::vector<MergeQueueItem>& queue) {
  Json list = Json::array();
  for (const MergeQueueItem& item : queue) list.push_back(to_json(item));
  return list;
}

core::Result<PrWatchConfig> config_from_json(const Json& value) {
  QV_TRY(Fields fields, Fields::of(value, "PrWatchConfig", {"repos", "auto_review", "merge_method", "auto_update_branch"}));
  // Starts from the struct's defaults, so a missing `merge_method` stays "squash". Any string is
  // accepted for it; only the type is checked.
  PrWatchConfig config;
  if (const Json* repos = fields.get(0)) {
    QV_TRY(config.repos, strings(*repos));
  }
  if (const Json* auto_review = fields.get(1)) {
    QV_TRY(config.auto_review, boolean(*auto_review));
  }
  if (const Json* method = fields.get(2)) {
    QV_TRY(config.merge_method, text(*method));
  }
  if (const Json* update = fields.get(3)) {
    QV_TRY(config.auto_update_branch, boolean(*update));
  }
  return config;
}

core::Result<PrWatchState> state_from_text(const std::string& text) {
  // Repeated members would silently keep one value; they make the text unreadable instead.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> repeated;
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
    if (event == Json::parse_event_t::object_end && !open_objects.empty()) open_objects.pop_back();
    if (event == Json::parse_event_t::key && !open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
      repeated = parsed.get<std::string>();
    }
    // True keeps the parsed element; the callback only observes and filters nothing.
    return true;
  };
  // With exceptions off, bad syntax gives a discarded value. That is checked first, so broken text
  // that also repeats a member is reported as not valid JSON.
  Json value = Json::parse(text, watch, false);
  if (value.is_discarded()) return core::fail("not valid JSON");
  if (repeated) return core::fail("duplicate field `" + *repeated + "`");
  return state_from_json(value);
}

namespace {

// Invalid UTF-8 is replaced in the output; the default handler would throw.
std::string dumped(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

// A member's value dumped one level in, as the whole file's dump would place it.
std::string nested(const Json& value) {
  std::string text = dumped(value);
  std::string out;
  out.reserve(text.size() + 64);
  for (char c : text) {
    out += c;
    // The dump escapes line breaks inside strings, so each '\n' met here belongs to the layout and
    // the added indent cannot alter a value.
    if (c == '\n') out += "  ";
  }
  return out;
}

void append_quoted(std::string& out, const std::string& text) {
  // The cast matters where `char` is signed: UTF-8 bytes from 0x80 up would be negative, look like
  // control characters and lose the quick path.
  bool plain = std::none_of(text.begin(), text.end(), [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

// The key lists hold tens of thousands of entries; they are written straight out, in the dump's layout.
template <class Set>
void append_strings(std::string& out, const Set& strings) {
  if (strings.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  std::size_t left = strings.size();
  for (const std::string& text : strings) {
    out += "    ";
    append_quoted(out, text);
    // `left` is lowered before the test, so with three strings it reads 2, 1, 0 and the last one
    // gets no comma.
    out += --left > 0 ? ",\n" : "\n";
  }
  out += "  ]";
}

}  // namespace

// `seen` is written in hash order, so equal states can give different texts. The snapshot is
// unaffected, since it compares the bytes actually written and not a fresh dump.
std::string state_text(const PrWatchState& state) {
  Json summaries = Json::object();
  for (const auto& [key, summary] : state.summaries) summaries[key] = to_json(summary);
  std::string out;
  out.reserve(state.seen.size() * 32 + 4096);
  out += "{\n  \"config\": " + nested(to_json(state.config));
  out += ",\n  \"seeded_repos\": ";
  append_strings(out, state.seeded_repos);
  out += ",\n  \"seen\": ";
  append_strings(out, state.seen);
  out += ",\n  \"summaries\": " + nested(summaries);
  out += ",\n  \"queue\": " + nested(to_json(state.queue));
  out += "\n}";
  return out;
}

// `split_key` takes this form apart again. Keys given to `record_poll` need the same form, or
// `bound_seen` cannot count them towards their repository.
std::string pr_key(const std::string& repo, std::uint64_t number) { return repo + "#" + std::to_string(number); }

std::string rfc3339(std::chrono::system_clock::time_point now) {
  // Rounds down rather than towards zero, so the remainder is never negative, even before 1970:
  // -0.25 s becomes second -1 plus 750000000 ns.
  auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count();
  std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm parts{};
  gmtime_r(&whole, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::string out = text;
  if (nanos != 0) {
    char fraction[32];
    // Coarsest unit first, because a multiple of 1'000'000 also passes the second test. 5000000 ns
    // gives ".005", 5500000 gives ".005500" and 1 gives ".000000001"; the zero padding keeps the
    // digits in place.
    if (nanos % 1'000'000 == 0) std::snprintf(fraction, sizeof fraction, ".%03lld", nanos / 1'000'000);
    else if (nanos % 1'000 == 0) std::snprintf(fraction, sizeof fraction, ".%06lld", nanos / 1'000);
    else std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
    out += fraction;
  }
  return out + "+00:00";
}

// The mutex is not recursive. Code holding it may use `load_state` and `save_state`, which do not
// lock, but would deadlock on the operations below, which do.
std::mutex& state_lock() {
  static std::mutex lock;
  return lock;
}

std::filesystem::path state_path() {
  const char* home = std::getenv("HOME");
  std::filesystem::path base = home != nullptr ? home : "/tmp";
  return base / ".quorvane" / "pr_watch.json";
}

// Returns a copy: changes to it reach the file only through `save_state`.
PrWatchState load_state() { return current_state(); }

core::Result<void> save_state(const PrWatchState& state) {
  // Until this save succeeds the state in memory may differ from the file's.
  snapshot.text.reset();
  // Reflects the latest read, so a save should follow a load within the same hold of the lock.
  if (stuck_file) return core::fail(*stuck_file);
  std::filesystem::path path = state_path();
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  // The return value would not do as a test: `create_directories` also returns false when the
  // folder already exists.
  if (error) return core::fail(error.message());
  std::string text = state_text(state);
  QV_TRY_VOID(core::write_file_atomically(path, text, 0644, core::ExistingMode::keep));
  // The operations below pass the snapshot's own state, already changed in place; only a caller's
  // separate copy has to be copied in. The bytes are recorded after the write succeeded, so they
  // stand for what the file holds.
  if (&state != &snapshot.state) snapshot.state = state;
  snapshot.path = path;
  snapshot.text = std::move(text);
  return {};
}

PrWatchConfig get_config() {
  std::lock_guard lock(state_lock());
  return current_state().config;
}

core::Result<void> set_config(const PrWatchConfig& config) {
  std::lock_guard lock(state_lock());
  PrWatchState& state = current_state();
  // Replaces the settings as a whole. Seeded repositories, seen keys and the queue stay, even for
  // repositories no longer listed in `repos`.
  state.config = config;
  return save_state(state);
}

core::Result<std::vector<std::string>> record_poll(const std::map<std::string, std::vector<std::string>>& listed) {
  std::lock_guard lock(state_lock());
  PrWatchState& state = current_state();
  std::vector<std::string> fresh;
  for (const auto& [repo, keys] : listed) {
    // Read before the repository is marked below. A first listing of #1 and #2 answers nothing; a
    // second with #1, #2 and #3 answers #3. An empty first listing seeds too, so the first pull
    // request after it is reported.
    bool seeded = state.seeded_repos.contains(repo);
    for (const std::string& key : keys) {
      // The insert must stay left of `&&`: the key has to be recorded even when the repository is
      // not seeded yet.
      if (state.seen.insert(key).second && seeded) fresh.push_back(key);
    }
    state.seeded_repos.insert(repo);
  }
  bound_seen(state, listed);
  // If the save fails, the new keys are not answered. The changed snapshot is no longer matched,
  // so a later poll rereads the file and meets them as unseen.
  QV_TRY_VOID(save_state(state));
  return fresh;
}

core::Result<void> set_summary(const std::string& repo, std::uint64_t number, const std::string& summary,
                               const std::optional<std::string>& pane_id) {
  std::string now = rfc3339(std::chrono::system_clock::now());
  std::lock_guard lock(state_lock());
  PrWatchState& state = current_state();
  state.summaries[pr_key(repo, number)] = ReviewSummary{summary, now, pane_id};
  // Runs after the insert, so a new key in a full map pushes out the oldest entry, while replacing
  // an existing key leaves the size alone and drops nothing.
  bound_summaries(state);
  return save_state(state);
}

std::map<std::string, ReviewSummary> get_summaries() {
  std::lock_guard lock(state_lock());
  return current_state().summaries;
}

std::vector<MergeQueueItem> queue_list() {
  std::lock_guard lock(state_lock());
  return current_state().queue;
}

std::optional<QueueHead> queue_head() {
  std::lock_guard lock(state_lock());
  PrWatchState& state = current_state();
  if (state.queue.empty()) return std::nullopt;
  // The head and the merge method are taken under one lock, so both come from the same state.
  return QueueHead{state.queue.front().repo, state.queue.front().number, state.config.merge_method};
}

core::Result<std::vector<MergeQueueItem>> queue_add(const std::string& repo, std::uint64_t number, const std::string& title) {
  // A name the tick could never request would hold the head of the queue for good.
  if (!github::valid_owner_repo(repo)) {
    return core::fail("invalid GitHub repository name: '" + repo + "'", core::ErrorKind::invalid);
  }
  std::lock_guard lock(state_lock());
  PrWatchState& state = current_state();
  bool queued = std::any_of(state.queue.begin(), state.queue.end(), [&](const auto& item) { return same(item, repo, number); });
  // A pull request already queued keeps its place, title and status, and adding it succeeds even
  // when the queue is full. The position 0 given below is a placeholder that `save_queue`
  // overwrites.
  if (!queued) {
    if (state.queue.size() >= kMaxQueue) {
      return core::fail("the merge queue is full (" + std::to_string(kMaxQueue) + " pull requests); remove one first",
                        core::ErrorKind::invalid);
    }
    state.queue.push_back(MergeQueueItem{repo, number, title, 0, "waiting", std::nullopt});
  }
  return save_queue(state);
}

core::Result<std::vector<MergeQueueItem>> queue_remove(const std::string& repo, std::uint64_t number) {
  std::lock_guard lock(state_lock());
  PrWatchState& state = current_state();
  // Removing something that is not queued is no error; the unchanged queue is saved and returned.
  std::erase_if(state.queue, [&](const auto& item) { return same(item, repo, number); });
  return save_queue(state);
}

core::Result<std::vector<MergeQueueItem>> queue_reorder(const std::string& repo, std::uint64_t number, std::uint32_t position) {
  std::lock_guard lock(state_lock());
  PrWatchState& state = current_state();
  auto found = std::find_if(state.queue.begin(), state.queue.end(), [&](const auto& item) { return same(item, repo, number); });
  if (found != state.queue.end()) {
    MergeQueueItem item = std::move(*found);
    state.queue.erase(found);
    // The position counts in the list without the moved item, and anything past the end means
    // last. With A, B, C, moving A to 1 gives B, A, C; moving it to 9 is cut to 2 and gives B, C,
    // A.
    std::size_t at = std::min<std::size_t>(position, state.queue.size());
    state.queue.insert(state.queue.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  }
  return save_queue(state);
}

core::Result<std::vector<MergeQueueItem>> queue_apply_tick(const std::string& repo, std::uint64_t number, const TickUpdate& update) {
  std::lock_guard lock(state_lock());
  PrWatchState& state = current_state();
  if (std::holds_alternative<Removal>(update)) {
    std::erase_if(state.queue, [&](const auto& item) { return same(item, repo, number); });
  } else {
    const auto& change = std::get<StatusUpdate>(update);
    // Looked up by repository and number, not taken as the front, because the queue may have
    // changed since `queue_head` released the lock. An update for an item no longer queued has no
    // effect.
    auto found = std::find_if(state.queue.begin(), state.queue.end(), [&](const auto& item) { return same(item, repo, number); });
    if (found != state.queue.end()) {
      found->status = change.status;
      found->note = change.note;
    }
  }
  // Only the head is worked on; everything behind it waits.
  for (std::size_t i = 1; i < state.queue.size(); ++i) {
    state.queue[i].status = "waiting";
    state.queue[i].note.reset();
  }
  return save_queue(state);
}

}  // namespace pr_watch
