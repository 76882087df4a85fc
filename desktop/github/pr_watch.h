// The pull-request watch and the merge queue's records: one JSON state file, `.quorvane/pr_watch.json` in
// the home folder (HOME, or /tmp when unset), holding the watch settings, the repositories listed at least
// once, every pull-request key ever listed, the review summaries and the local merge queue.
//
// Every operation takes `state_lock()`, reads the whole file, changes it in memory and writes it back
// whole through the shared atomic write, so the file is the only copy of the state and no update is lost
// between operations of this process. Bytes equal to those last read or written here are not parsed
// again. The lock is never held across a network request.
//
// A file that cannot be read or parsed is moved aside (`pr_watch.json.unreadable-<UTC time>`) and
// reported once in the log; the operation then proceeds from the default state. When it cannot be moved,
// saves refuse rather than overwrite it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace pr_watch {

using Json = nlohmann::ordered_json;

// Bounds of the file, so that years of watching keep it small and every operation fast.
constexpr std::size_t kSeenPerRepo = 2000;    // keys of one repository in `seen`; the lowest numbers go
constexpr std::size_t kMaxSummaries = 200;    // the oldest go
constexpr std::size_t kMaxQueue = 100;        // adding to a full queue is refused

std::string default_merge_method();

struct PrWatchConfig {
  std::vector<std::string> repos;
  bool auto_review = false;
  std::string merge_method = default_merge_method();
  bool auto_update_branch = false;
  bool operator==(const PrWatchConfig&) const = default;
};

struct ReviewSummary {
  std::string summary;
  std::string updated_at;
  std::optional<std::string> pane_id;
  bool operator==(const ReviewSummary&) const = default;
};

struct MergeQueueItem {
  std::string repo;
  std::uint64_t number = 0;
  std::string title;
  std::uint32_t position = 0;
  std::string status;
  std::optional<std::string> note;
  bool operator==(const MergeQueueItem&) const = default;
};

struct PrWatchState {
  PrWatchConfig config;
  std::set<std::string> seeded_repos;
  std::unordered_set<std::string> seen;  // tens of thousands of keys: hashed, not ordered
  std::map<std::string, ReviewSummary> summaries;
  std::vector<MergeQueueItem> queue;
};

Json to_json(const PrWatchConfig& config);
Json to_json(const ReviewSummary& summary);
Json to_json(const MergeQueueItem& item);
Json to_json(const std::vector<MergeQueueItem>& queue);

// The reading rules: a struct is an object (members by exact name, missing ones take their defaults,
// others ignored) or an array of its members' values in order (missing trailing ones take defaults, extra
// ones are an error); a wrong type or a missing required member is an error naming what was expected.
core::Result<PrWatchConfig> config_from_json(const Json& value);
// The file's text; a member given twice anywhere is an error too.
core::Result<PrWatchState> state_from_text(const std::string& text);
// The file's text form: two-space indents, members in order, no final line break.
std::string state_text(const PrWatchState& state);

// "owner/name#7".
std::string pr_key(const std::string& repo, std::uint64_t number);
// A time in UTC as RFC 3339 with "+00:00" and a fraction only when not zero, in the fewest of 3, 6 or 9
// digits that hold it.
std::string rfc3339(std::chrono::system_clock::time_point when);

// The one lock of the file; callers of `load_state` and `save_state` hold it.
std::mutex& state_lock();
std::filesystem::path state_path();
PrWatchState load_state();
core::Result<void> save_state(const PrWatchState& state);

PrWatchConfig get_config();
core::Result<void> set_config(const PrWatchConfig& config);
// Each repository's listed keys; answers the keys never listed before (a repository's first successful
// listing only seeds it).
core::Result<std::vector<std::string>> record_poll(const std::map<std::string, std::vector<std::string>>& listed);
core::Result<void> set_summary(const std::string& repo, std::uint64_t number, const std::string& summary,
                               const std::optional<std::string>& pane_id);
std::map<std::string, ReviewSummary> get_summaries();

// The merge queue's records.
struct QueueHead {
  std::string repo;
  std::uint64_t number = 0;
  std::string merge_method;
};
struct Removal {};
struct StatusUpdate {
  std::string status;
  std::optional<std::string> note;
};
using TickUpdate = std::variant<Removal, StatusUpdate>;

std::vector<MergeQueueItem> queue_list();
std::optional<QueueHead> queue_head();
core::Result<std::vector<MergeQueueItem>> queue_add(const std::string& repo, std::uint64_t number, const std::string& title);
core::Result<std::vector<MergeQueueItem>> queue_remove(const std::string& repo, std::uint64_t number);
core::Result<std::vector<MergeQueueItem>> queue_reorder(const std::string& repo, std::uint64_t number, std::uint32_t position);
core::Result<std::vector<MergeQueueItem>> queue_apply_tick(const std::string& repo, std::uint64_t number, const TickUpdate& update);

}  // namespace pr_watch
