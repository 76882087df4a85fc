/*
 * Routes GLib's structured log output into the program's own logger. Once installed, the writer
 * picks the domain and message out of each record, derives a logger name and level from them, and
 * reports the record as handled.
 */
#include "platform/shell/glib_log_bridge.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "core/log.h"

namespace platform {
namespace {

GLogWriterOutput forward(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  std::string_view domain = "glib";
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    std::string_view key = fields[i].key;
    if (fields[i].length != -1 || fields[i].value == nullptr) continue;  // only text fields
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  // The message is passed as an argument, so braces inside it are not read as format placeholders.
  core::log(glib_log_target(domain)).log(glib_log_level(flags), "{}", message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

// For example, "GLib-GIO" becomes "glib::glib_gio".
std::string glib_log_target(std::string_view domain) {
  std::string target = "glib::";
  for (char c : domain) target += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
  return target;
}

spdlog::level::level_enum glib_log_level(int glib_flags) {
  // Tests bits from most to least severe, since the flags can carry extra bits such as the fatal
  // one.
  if (glib_flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return spdlog::level::err;
  if (glib_flags & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
  if (glib_flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
  return spdlog::level::debug;
}

// GLib accepts one writer function per process, so call this once.
void install_glib_log_bridge() { g_log_set_writer_func(forward, nullptr, nullptr); }

}  // namespace platform
