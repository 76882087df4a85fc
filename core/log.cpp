/*
 * Writes log records as lines to one file, filtered by target and rotated by size. A record goes
 * from a named logger to the shared sink, which takes a snapshot of the current target, applies
 * its filter, formats the line and writes it. Loggers live in a registry and hold a level of their
 * own as a first filter, while descriptor, colour and filter sit together in a target that is
 * swapped as a whole. Installing a file therefore stores the new target first and then updates the
 * loggers that already exist.
 */
#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include <spdlog/sinks/sink.h>

namespace core {
namespace {

using Level = spdlog::level::level_enum;

// Case is ignored. A name outside this list gives nullopt, which makes LogFilter::parse refuse the
// whole text.
std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "trace") return Level::trace;
  if (lower == "debug") return Level::debug;
  if (lower == "info") return Level::info;
  if (lower == "warn" || lower == "warning") return Level::warn;
  if (lower == "error") return Level::err;
  if (lower == "off") return Level::off;
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::ranges::all_of(target, [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-';
  });
}

bool target_has_prefix(std::string_view target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return false;
  // The remainder decides. For the prefix "quorvane_pty", "quorvane_pty::spawn" leaves "::spawn"
  // and matches, while "quorvane_pty_extra" leaves "_extra" and does not.
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

// What every logger writes to. Replaced whole by install_file_logger, read lock-free by each record.
struct LogTarget {
  int fd = -1;
  bool colour = false;
  LogFilter filter = LogFilter::standard();
  std::filesystem::path path;
  // Mutable because the target is shared as const while writers still add to the count.
  mutable std::atomic<std::uint64_t> size{0};  // bytes in the file, as far as this process knows
  // Runs when the last holder lets go, so a thread in the middle of a write keeps the descriptor
  // open after a swap.
  ~LogTarget() {
    if (fd >= 0) ::close(fd);
  }
};

std::atomic<std::shared_ptr<const LogTarget>> current_target{nullptr};
std::mutex rotation_lock;

int open_log_file(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

// Takes over the descriptor, which the returned target closes. Counting starts at the size the
// file already has, so one of 9 MiB rotates after 1 MiB more; if fstat fails it starts at 0.
std::shared_ptr<LogTarget> target_on(int fd, const std::filesystem::path& path, bool colour, const LogFilter& filter) {
  auto target = std::make_shared<LogTarget>();
  target->fd = fd;
  target->colour = colour;
  target->filter = filter;
  target->path = path;
  struct stat info {};
  if (::fstat(fd, &info) == 0) target->size = static_cast<std::uint64_t>(info.st_size);
  return target;
}

// Moves the full file aside and starts a fresh one. Records still being written by other threads go
// to the moved file, whose descriptor they hold; nothing is lost.
void rotate(const std::shared_ptr<const LogTarget>& full) {
  std::lock_guard guard(rotation_lock);
  // Several threads can cross the limit on the same target. Without this test the second one would
  // move the fresh file over the full one.
  if (current_target.load() != full) return;  // another thread rotated first
  std::filesystem::path moved = full->path;
  moved += ".1";
  if (::rename(full->path.c_str(), moved.c_str()) != 0) return;
  const int fd = open_log_file(full->path);
  if (fd < 0) return;  // keep writing to the moved file rather than losing records
  current_target.store(target_on(fd, full->path, full->colour, full->filter));
}

class LineSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    std::shared_ptr<const LogTarget> target = current_target.load();
    if (!target || target->fd < 0) return;
    std::string_view name(msg.logger_name.data(), msg.logger_name.size());
    // The logger's own level may date from before a swap, so the snapshot's filter has the last
    // word.
    if (msg.level < target->filter.level_for(name)) return;
    std::string line = format_log_line(msg.time, msg.level, name,
                                       std::string_view(msg.payload.data(), msg.payload.size()), target->colour);
    // One write per record on an O_APPEND descriptor keeps concurrent lines whole.
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t written = ::write(target->fd, data, left);
      // A signal interrupted the call before a byte was written, so the same bytes are tried
      // again.
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    // fetch_add returns the old count, so the line is added again to get the new one: 10,485,700
    // plus 80 is 10,485,780, past the limit of 10,485,760. The check follows the write, so the
    // line that crosses the limit still lands in the old file.
    if (target->size.fetch_add(line.size()) + line.size() >= kMaxLogFileBytes) rotate(target);
  }
  // Lines go straight to write(2), so no buffer in this process needs flushing.
  void flush() override {}
  // Patterns and formatters are ignored because format_log_line fixes the layout.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

// Every logger made here shares this one sink, so storing a new current_target redirects them all
// at once.
std::shared_ptr<LineSink> line_sink() {
  static auto sink = std::make_shared<LineSink>();
  return sink;
}

struct LoggerRegistry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;  // guarded by mutex
};

LoggerRegistry& registry() {
  static LoggerRegistry instance;
  return instance;
}

// Gives off before the first install; install_file_logger later sets the level of loggers created
// that early.
Level level_now(std::string_view target) {
  std::shared_ptr<const LogTarget> current = current_target.load();
  return current ? current->filter.level_for(target) : Level::off;
}

constexpr std::string_view kForwardedTarget = "quorvane";

}  // namespace

// Splits at commas and skips blank parts, so "info," is accepted while " , " holds no directive
// and is refused. One bad part rejects the whole text. Without a bare level the fallback stays
// off.
std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  bool any = false;
  bool bare_seen = false;
  while (true) {
    std::size_t comma = text.find(',');
    std::string_view part = trim(text.substr(0, comma));
    if (!part.empty()) {
      std::size_t equals = part.find('=');
      if (equals == std::string_view::npos) {
        auto level = parse_level(part);
        if (!level || bare_seen) return std::nullopt;
        filter.fallback_ = *level;
        bare_seen = true;
      } else {
        std::string_view target = trim(part.substr(0, equals));
        auto level = parse_level(trim(part.substr(equals + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        filter.directives_.emplace_back(std::string(target), *level);
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  // Longest prefix first, so level_for takes the first match.
  std::ranges::stable_sort(filter.directives_, [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  // The sort is stable, so of two directives for the same target the first one written wins:
  // "x=info,x=debug" gives info.
  return filter;
}

// The result is dereferenced untested, so kDefaultLogDirectives must stay a list that parse
// accepts.
LogFilter LogFilter::standard() { return *parse(kDefaultLogDirectives); }

Level LogFilter::level_for(std::string_view target) const {
  for (const auto& [prefix, level] : directives_) {
    if (target_has_prefix(target, prefix)) return level;
  }
  return fallback_;
}

Level LogFilter::max_level() const {
  Level most = fallback_;
  // spdlog numbers its levels from trace at 0 up to off, so the smallest is the most verbose.
  for (const auto& directive : directives_) most = std::min(most, directive.second);
  return most;
}

std::string format_log_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                            std::string_view message, bool colour) {
  using namespace std::chrono;
  auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  long fraction = static_cast<long>(micros % 1'000'000);
  // Division rounds toward zero, so a time before 1970 can leave a negative rest: -1 microsecond
  // splits into 0 and -1, which becomes second -1 and fraction 999999.
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[40];
  std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(stamp + length, sizeof stamp - length, ".%06ldZ", fraction);

  std::string_view name;
  std::string_view style;
  switch (level) {
    case Level::trace: name = "TRACE"; style = "\x1b[35m"; break;
    case Level::debug: name = "DEBUG"; style = "\x1b[34m"; break;
    case Level::info: name = " INFO"; style = "\x1b[32m"; break;
    case Level::warn: name = " WARN"; style = "\x1b[33m"; break;
    // Critical records also end up here and are shown as ERROR.
    default: name = "ERROR"; style = "\x1b[31m"; break;
  }

  std::string line;
  // The coloured layout adds 62 characters around target and message, so 64 avoids a reallocation
  // while appending.
  line.reserve(message.size() + target.size() + 64);
  if (colour) {
    line.append("\x1b[2m").append(stamp).append("\x1b[0m ");
    line.append(style).append(name).append("\x1b[0m ");
    line.append("\x1b[2m").append(target).append(":\x1b[0m ");
  } else {
    line.append(stamp).append(" ").append(name).append(" ").append(target).append(": ");
  }
  line.append(message).append("\n");
  return line;
}

LogSettings log_settings_from_environment() {
  LogSettings settings;
  if (const char* filter = std::getenv("SPDLOG_LEVEL")) {
    if (auto parsed = LogFilter::parse(filter)) settings.filter = std::move(*parsed);
  }
  const char* no_colour = std::getenv("NO_COLOR");
  settings.colour = no_colour == nullptr || *no_colour == '\0';
  return settings;
}

Result<void> install_file_logger(const std::filesystem::path& path, const LogSettings& settings) {
  int fd = open_log_file(path);
  // Nothing has been changed at this point, so after a failure records go where they went before.
  if (fd < 0) return fail("cannot open " + path.string() + ": " + std::strerror(errno));
  // Stored before the registry is locked: a logger created earlier is in the map and gets its
  // level below, and one created later reads the new filter through level_now. The other order
  // could leave a logger with the old level.
  current_target.store(target_on(fd, path, settings.colour, settings.filter));

  LoggerRegistry& loggers = registry();
  std::lock_guard guard(loggers.mutex);
  for (auto& [name, logger] : loggers.loggers) logger->set_level(settings.filter.level_for(name));
  // spdlog's own default logger is the facade the libraries log through; forward it into the same file.
  auto forwarded = std::make_shared<spdlog::logger>(std::string(kForwardedTarget), line_sink());
  // Under the standard filter "quorvane" matches no directive, since the prefixes there are
  // longer, so records from the facade are off.
  forwarded->set_level(settings.filter.level_for(kForwardedTarget));
  spdlog::set_default_logger(std::move(forwarded));
  return {};
}

// The reference stays valid after the lock is released, because the registry owns the logger and
// nothing removes entries from it.
spdlog::logger& log(std::string_view target) {
  LoggerRegistry& loggers = registry();
  std::lock_guard guard(loggers.mutex);
  auto found = loggers.loggers.find(target);
  if (found != loggers.loggers.end()) return *found->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), line_sink());
  logger->set_level(level_now(target));
  return *loggers.loggers.emplace(std::string(target), std::move(logger)).first->second;
}

}  // namespace core
