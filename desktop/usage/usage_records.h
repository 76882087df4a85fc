// The records the usage readers answer with, and the small pieces they share: the reading cache with an
// injectable clock, the wall-clock stamp, and the environment a reader runs in (home folder, endpoint
// base, clocks), so that tests point a reader at a temporary home and a local fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace desktop::usage {

using Json = nlohmann::ordered_json;

struct UsageBar {
  std::string kind;
  std::string group;
  std::string label;
  double percent = 0;
  std::string severity;
  std::optional<std::string> resets_at;
  bool is_active = false;
};

struct UsageSpend {
  bool enabled = false;
  double percent = 0;
  std::int64_t used_minor = 0;
  std::int64_t limit_minor = 0;
  std::string currency;
  std::int32_t exponent = 0;
  std::optional<std::string> disclaimer;
};

// One account's limits as the meters draw them; the Codex reader fills it too, without spend.
struct ClaudeUsage {
  std::optional<std::string> plan;
  std::vector<UsageBar> bars;
  std::optional<UsageSpend> spend;
  std::int64_t fetched_at_ms = 0;
};

Json to_json(const UsageBar& bar);
Json to_json(const UsageSpend& spend);
Json to_json(const ClaudeUsage& usage);

using SteadyClock = std::chrono::steady_clock;

// Milliseconds since the Unix epoch of `now`; 0 when the clock reads before the epoch.
std::int64_t epoch_ms(std::chrono::system_clock::time_point now);

// Where a reader runs: the home folder, the endpoint's base address, and the two clocks. Readers never
// consult the process environment themselves.
struct ReaderEnv {
  std::optional<std::string> home;  // none: HOME unset
  std::string base_url;
  std::chrono::milliseconds timeout{15'000};  // the whole request, from connecting to the last body byte
  std::function<SteadyClock::time_point()> steady_now = [] { return SteadyClock::now(); };
  std::function<std::chrono::system_clock::time_point()> wall_now = [] { return std::chrono::system_clock::now(); };
  // Told of each freshly fetched spend that is enabled and above zero (the Claude reader only); it must not
  // wait on anything, the reading is answered right after it.
  std::function<void(const UsageSpend&)> on_fresh_spend;
};

// The last good value and the monotonic instant it was made. Thread-safe; the lock is held only while the
// pair is read or replaced, never across a request.
template <class T>
class ReadingCache {
 public:
  // The value when it was stored at most `max_age_s` whole seconds before `now`.
  std::optional<T> fresh(SteadyClock::time_point now, std::int64_t max_age_s) const {
    std::lock_guard lock(mutex_);
    if (!entry_) return std::nullopt;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - entry_->first).count();
    if (age > max_age_s) return std::nullopt;
    return entry_->second;
  }
  std::optional<T> any() const {
    std::lock_guard lock(mutex_);
    if (!entry_) return std::nullopt;
    return entry_->second;
  }
  void store(SteadyClock::time_point at, T value) {
    std::lock_guard lock(mutex_);
    entry_.emplace(at, std::move(value));
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::pair<SteadyClock::time_point, T>> entry_;  // guarded by mutex_
};

}  // namespace desktop::usage
