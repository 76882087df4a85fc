/*
 * Checks the two pure mappings behind the GLib bridge against fixed results, without installing
 * the bridge itself: a domain is lowered, its dash becomes an underscore, the empty domain leaves
 * the bare prefix, and each single level flag gives one logger level.
 */
#include "platform/shell/glib_log_bridge.h"

#include <glib.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(GlibLogBridge, NamesTargetsByDomainAndMapsLevels) {
  EXPECT_EQ(glib_log_target("Gtk"), "glib::gtk");
  EXPECT_EQ(glib_log_target("GLib-GIO"), "glib::glib_gio");
  EXPECT_EQ(glib_log_target(""), "glib::");
  struct Case {
    int flags;
    spdlog::level::level_enum level;
  } cases[] = {
      {G_LOG_LEVEL_ERROR, spdlog::level::err},    {G_LOG_LEVEL_CRITICAL, spdlog::level::err},
      {G_LOG_LEVEL_WARNING, spdlog::level::warn}, {G_LOG_LEVEL_MESSAGE, spdlog::level::info},
      {G_LOG_LEVEL_INFO, spdlog::level::info},    {G_LOG_LEVEL_DEBUG, spdlog::level::debug},
  };
  for (const Case& each : cases) EXPECT_EQ(glib_log_level(each.flags), each.level) << each.flags;
}

}  // namespace
}  // namespace platform
