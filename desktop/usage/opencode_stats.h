// OpenCode's totals to date (sessions, cost, tokens), summed from its own SQLite database by the
// system's sqlite3 tool, opened read-only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "desktop/usage/usage_records.h"

namespace desktop::usage {

struct OpenCodeStats {
  bool available = false;
  std::int64_t sessions = 0;
  double cost = 0;
  std::int64_t tokens_input = 0;
  std::int64_t tokens_output = 0;
  std::int64_t tokens_reasoning = 0;
  std::int64_t tokens_cache_read = 0;
  std::int64_t tokens_cache_write = 0;
  std::int64_t fetched_at_ms = 0;
};

Json to_json(const OpenCodeStats& stats);

namespace opencode_stats {

inline constexpr const char* kQuery =
    "SELECT COUNT(*), COALESCE(SUM(cost),0), COALESCE(SUM(tokens_input),0), COALESCE(SUM(tokens_output),0), "
    "COALESCE(SUM(tokens_reasoning),0), COALESCE(SUM(tokens_cache_read),0), COALESCE(SUM(tokens_cache_write),0) "
    "FROM session;";

struct Env {
  std::optional<std::string> home;
  std::optional<std::string> xdg_data_home;
  std::string sqlite3 = "/usr/bin/sqlite3";
  // A stuck lock or a database path that is a FIFO must not hold the chip: past this, sqlite3 is killed.
  std::chrono::milliseconds deadline{10'000};
};

std::optional<std::string> db_path(const Env& env);
std::optional<OpenCodeStats> parse(const std::string& text);
std::int64_t now_ms();

core::Result<OpenCodeStats> read_stats(const Env& env);

}  // namespace opencode_stats
}  // namespace desktop::usage
