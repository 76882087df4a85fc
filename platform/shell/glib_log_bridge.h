// GLib's log (GTK's, WebKit's and GLib's own records) forwarded into the program's logger, so that the
// libraries under the shell obey the same filter as everything else: under the default filter they
// write nothing.
#pragma once

#include <string>
#include <string_view>

#include <spdlog/common.h>

namespace platform {

// The log target of a GLib log domain: "glib::" + the domain in lower case ("Gtk" -> "glib::gtk").
std::string glib_log_target(std::string_view domain);

// The level of a GLib record from its log-level flags.
spdlog::level::level_enum glib_log_level(int glib_flags);

// Installs the bridge for the whole process; records then no longer reach standard error.
void install_glib_log_bridge();

}  // namespace platform
