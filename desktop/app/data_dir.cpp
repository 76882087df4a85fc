/*
 * Picks the data directory from the environment, read anew on each call with nothing cached. A
 * value taken from the environment must first pass a strict UTF-8 check, so a badly encoded one is
 * passed over for the next choice.
 */
#include "desktop/app/data_dir.h"

#include <cstdlib>
#include <string_view>

namespace desktop {
namespace {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The leading bits give the sequence length: 0xC3 >> 5 is 0x6, so two bytes. A stray
    // continuation byte such as 0x80, or a byte from 0xF8 up, matches no pattern and gives 0.
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xe ? 3 : (byte >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps the payload bits of the first byte, 0x1f for length 2: 0xC3 0xA9 gives 3,
    // then 3 << 6 | 0x29 = 0xE9.
    std::uint32_t code = length == 1 ? byte : byte & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) return false;
      code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not Unicode text.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

}  // namespace

std::filesystem::path data_dir() {
  if (const char* value = std::getenv("QUORVANE_DATA_DIR"); value != nullptr && valid_utf8(value) && !blank(value)) {
    return std::filesystem::path(value);
  }
  const char* home = std::getenv("HOME");
  // An empty HOME is valid UTF-8 and is kept, so the result is then the relative path ".quorvane".
  std::string_view folder = home != nullptr && valid_utf8(home) ? std::string_view(home) : std::string_view("/tmp");
  return std::filesystem::path(folder) / ".quorvane";
}

}  // namespace desktop
