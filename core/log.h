// Logging by target. Every record carries a target naming the module that wrote it
// ("quorvane_pty::spawn", "quorvane_desktop_lib::commands"); the process-wide filter decides per
// target prefix which levels reach the log file.
#pragma once

#include <string_view>

#include <spdlog/spdlog.h>

namespace core {

// The logger of one target; created on first use with the process's sinks and filter. Thread-safe.
spdlog::logger& log(std::string_view target);

}  // namespace core
