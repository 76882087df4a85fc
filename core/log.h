// Logging by target. Every record carries a target naming the module that wrote it
// ("quorvane_pty::spawn", "quorvane_desktop_lib::commands"); the process-wide filter decides per
// target prefix which levels reach the log file.
//
// Until `install_file_logger` runs, every record is discarded: a program that could not open its log
// file simply runs without one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/result.h"

namespace core {

// The logger of one target; created on first use with the process's writer and filter. Thread-safe.
spdlog::logger& log(std::string_view target);

// Which levels pass for which target: a comma-separated list of "target=level" directives and at most
// one bare level for every other target. The longest matching target prefix wins; a prefix matches the
// target itself and every module below it ("quorvane_pty" matches "quorvane_pty::spawn").
class LogFilter {
 public:
  // None when the text is not a directive list; callers then fall back to `standard`.
  static std::optional<LogFilter> parse(std::string_view text);
  // Our three module trees at DEBUG; everything else (libraries, the shell) off.
  static LogFilter standard();

  spdlog::level::level_enum level_for(std::string_view target) const;
  // The most verbose level any target may log at.
  spdlog::level::level_enum max_level() const;

 private:
  std::vector<std::pair<std::string, spdlog::level::level_enum>> directives_;
  spdlog::level::level_enum fallback_ = spdlog::level::off;
};

inline constexpr std::string_view kDefaultLogDirectives =
    "quorvane_desktop_lib=debug,quorvane_core=debug,quorvane_pty=debug";

// One record as one line: RFC 3339 UTC time with microseconds, the level in five columns, the target
// and the message, with ANSI colour around the time, level and target when `colour` is set.
std::string format_log_line(std::chrono::system_clock::time_point time, spdlog::level::level_enum level,
                            std::string_view target, std::string_view message, bool colour);

struct LogSettings {
  LogFilter filter = LogFilter::standard();
  bool colour = true;
};

// The settings the environment asks for: the filter from SPDLOG_LEVEL (the standard filter when unset
// or not parseable) and colour unless NO_COLOR is set to a non-empty value.
LogSettings log_settings_from_environment();

// A log file that reaches this size is moved to `<path>.1` (replacing the one moved before) and a fresh
// file is started, so the log never holds more than twice this.
inline constexpr std::uint64_t kMaxLogFileBytes = 10u << 20;

// Opens `path` for appending (created 0666 before the umask) and sends every record there, one whole
// line per write(2) so that threads never interleave. Records logged through spdlog's own default
// logger are forwarded too, under the target "quorvane". Calling it again replaces the file.
Result<void> install_file_logger(const std::filesystem::path& path, const LogSettings& settings);

}  // namespace core
