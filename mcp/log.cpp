#include "mcp/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace mcp {

void log(LogLevel level, std::string_view message) {
  // Our own target logs at info and above whatever the filter variable says.
  if (level == LogLevel::debug) return;
  static const bool plain = [] {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && *value != '\0';
  }();
  auto now = std::chrono::system_clock::now();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[40];
  std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(stamp + length, sizeof stamp - length, ".%06lldZ", static_cast<long long>(micros));
  std::string_view name = level == LogLevel::info ? " INFO" : level == LogLevel::warn ? " WARN" : "ERROR";
  std::string_view colour = level == LogLevel::info ? "\x1b[32m" : level == LogLevel::warn ? "\x1b[33m" : "\x1b[31m";
  std::string line = plain ? std::string(stamp) + " " + std::string(name) + " quorvane_mcp: "
                           : "\x1b[2m" + std::string(stamp) + "\x1b[0m " + std::string(colour) + std::string(name) +
                                 "\x1b[0m \x1b[2mquorvane_mcp:\x1b[0m ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace mcp
