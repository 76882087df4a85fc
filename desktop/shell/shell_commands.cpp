/*
 * Answers two synchronous commands with JSON: the process's folder and a null once a page's
 * message is logged. Folder names are arbitrary bytes on Linux, so they are repaired to valid
 * UTF-8 before they become JSON text.
 */
#include "desktop/shell/shell_commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/log.h"

namespace desktop {
namespace {

// Length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it is not one.
std::size_t valid_sequence(std::string_view bytes) {
  auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return 1;
  std::size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
  if (length == 0 || bytes.size() < length) return 0;
  std::uint32_t code = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(bytes[i]);
    if ((next >> 6) != 0x2) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  // Indexed by length, to reject overlong forms: C0 AF decodes to 0x2F, below the two-byte minimum
  // 0x80.
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

}  // namespace

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t length = valid_sequence(bytes);
    if (length == 0) {
      text += "\xef\xbf\xbd";
      // Skipping one byte re-examines the rest, so the surrogate ED A0 80 gives three replacement
      // characters.
      length = 1;
    } else {
      text.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  return text;
}

CommandResult cwd(CommandContext&) {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the buffer was too small and is doubled; other errors, such as a deleted
    // folder, end the command.
    if (errno != ERANGE) return core::fail(std::strerror(errno));
    buffer.resize(buffer.size() * 2);
  }
  return Json(replace_invalid_utf8(buffer.data()));
}

CommandResult debug_log(CommandContext&, std::string msg) {
  if (msg.size() > kMaxDebugLogMessageBytes) {
    const std::size_t size = msg.size();
    // msg[kept] is the first byte dropped. A two-byte character starting at 16383 has its second
    // byte at 16384, so kept steps back to 16383.
    std::size_t kept = kMaxDebugLogMessageBytes;
    while (kept > 0 && (static_cast<unsigned char>(msg[kept]) & 0xC0) == 0x80) --kept;  // not inside a character
    msg.resize(kept);
    msg.shrink_to_fit();
    msg += " [cut: " + std::to_string(kept) + " of " + std::to_string(size) + " bytes]";
  }
  core::log("quorvane_desktop_lib::commands").info("FE {}", msg);
  return Json(nullptr);
}

void register_shell_commands(CommandRegistry& registry) {
  registry.add("cwd", Mode::sync, {}, &cwd);
  registry.add("debug_log", Mode::sync, {"msg"}, &debug_log);
}

}  // namespace desktop
