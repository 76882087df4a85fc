#include "desktop/usage/opencode_stats.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/child_process.h"
#include "core/utf8_lossy.h"

namespace desktop::usage {

Json to_json(const OpenCodeStats& stats) {
  return Json{{"available", stats.available},
              {"sessions", stats.sessions},
              {"cost", stats.cost},
              {"tokens_input", stats.tokens_input},
              {"tokens_output", stats.tokens_output},
              {"tokens_reasoning", stats.tokens_reasoning},
              {"tokens_cache_read", stats.tokens_cache_read},
              {"tokens_cache_write", stats.tokens_cache_write},
              {"fetched_at_ms", stats.fetched_at_ms}};
}

namespace opencode_stats {
namespace {

bool read_integer(std::string_view text, std::int64_t& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

bool read_float(std::string_view text, double& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

std::string_view trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

OpenCodeStats unavailable() {
  OpenCodeStats stats;
  stats.fetched_at_ms = now_ms();
  return stats;
}

}  // namespace

std::int64_t now_ms() { return epoch_ms(std::chrono::system_clock::now()); }

std::optional<std::string> db_path(const Env& env) {
  std::string data = env.xdg_data_home && !env.xdg_data_home->empty() ? *env.xdg_data_home
                                                                       : env.home.value_or("") + "/.local/share";
  std::string path = data + "/opencode/opencode.db";
  std::error_code error;
  // Anything at the path counts (a FIFO too: sqlite3's deadline deals with it).
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)) || error) return std::nullopt;
  return path;
}

std::optional<OpenCodeStats> parse(const std::string& text) {
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  for (;;) {
    auto bar = rest.find('|');
    parts.push_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  if (parts.size() < 7) return std::nullopt;
  OpenCodeStats stats;
  if (!read_integer(parts[0], stats.sessions) || !read_float(parts[1], stats.cost)) return std::nullopt;
  std::int64_t* tokens[] = {&stats.tokens_input, &stats.tokens_output, &stats.tokens_reasoning,
                            &stats.tokens_cache_read, &stats.tokens_cache_write};
  for (std::size_t i = 0; i < 5; ++i) {
    if (!read_integer(parts[i + 2], *tokens[i])) return std::nullopt;
  }
  stats.available = true;
  stats.fetched_at_ms = now_ms();
  return stats;
}

core::Result<OpenCodeStats> read_stats(const Env& env) {
  auto path = db_path(env);
  if (!path) return unavailable();
  // A relative data folder could start with "-" and read as an option, or with "file:" and read as a URI.
  std::string database = path->starts_with('/') ? *path : "./" + *path;
  // "-init /dev/null" keeps ~/.sqliterc out (it could change the output mode); the mode is pinned too.
  std::vector<std::string> argv = {env.sqlite3, "-init", "/dev/null", "-batch", "-list", "-separator", "|",
                                   "-noheader", "-readonly", database, kQuery};
  core::ChildOptions options;
  options.deadline = env.deadline;
  options.output_cap = 64 * 1024;
  auto outcome = core::run_child(argv, options);
  if (!outcome) {
    std::string message = outcome.error().message;
    std::string prefix = "failed to run " + env.sqlite3 + ": ";
    if (message.starts_with(prefix)) message = message.substr(prefix.size());
    return core::fail("sqlite3 failed: " + message);
  }
  if (!outcome->succeeded()) return unavailable();
  auto stats = parse(std::string(trim(core::utf8_lossy(outcome->out))));
  if (!stats) return unavailable();
  return *stats;
}

}  // namespace opencode_stats
}  // namespace desktop::usage
