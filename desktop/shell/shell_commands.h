// The shell's own commands: the process's current folder, and the page's diagnostic lines in the log.
#pragma once

#include <cstddef>
#include <string>

#include "desktop/dispatch/dispatcher.h"

namespace desktop {

// The current folder as text, bytes that are not UTF-8 replaced by U+FFFD; or the system's error text.
CommandResult cwd(CommandContext& context);

// A page's diagnostic line longer than this is cut at a character boundary within it.
inline constexpr std::size_t kMaxDebugLogMessageBytes = 16u << 10;

// Writes "FE " + msg at INFO under quorvane_desktop_lib::commands; answers null. A message over
// kMaxDebugLogMessageBytes keeps its start and ends in " [cut: <kept> of <size> bytes]".
CommandResult debug_log(CommandContext& context, std::string msg);

void register_shell_commands(CommandRegistry& registry);

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace desktop
