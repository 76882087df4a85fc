/*
 * Turns raw pane bytes into valid UTF-8 and cuts text into lines of bounded length. LineAssembler
 * keeps an unfinished line in line_ between calls to feed and hands it over at its newline. Its
 * text should already be valid UTF-8, such as decode_utf8_lossy returns, because character lengths
 * are read from the lead byte alone.
 */
#include "desktop/pane_lines.h"

#include <cstring>

namespace desktop {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at bytes[i], or 0 with `consumed` set to the invalid prefix.
std::size_t valid_sequence(std::span<const std::uint8_t> bytes, std::size_t i, std::size_t& consumed) {
  const std::uint8_t lead = bytes[i];
  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrowed second byte rules out overlong forms after E0 and F0, surrogates after ED and
    // values above U+10FFFF after F4.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    consumed = 1;
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= bytes.size()) {
      consumed = k;
      return 0;
    }
    std::uint8_t b = bytes[i + k];
    std::uint8_t lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) {
      // The offending byte is not consumed, since it may start a character: E2 41 becomes U+FFFD
      // followed by A.
      consumed = k;
      return 0;
    }
  }
  return length;
}

std::size_t char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

}  // namespace

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0, run_start = 0;
  while (i < bytes.size()) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    std::size_t length = valid_sequence(bytes, i, consumed);
    if (length > 0) {
      i += length;
      continue;
    }
    // Copies the valid run before the bad bytes in one go.
    text.append(reinterpret_cast<const char*>(bytes.data()) + run_start, i - run_start);
    text += kReplacement;
    i += consumed;
    run_start = i;
  }
  text.append(reinterpret_cast<const char*>(bytes.data()) + run_start, bytes.size() - run_start);
  return text;
}

void LineAssembler::feed(std::string_view text, const std::function<void(std::string_view)>& on_line) {
  while (!text.empty()) {
    const void* found = std::memchr(text.data(), '\n', text.size());
    if (found == nullptr) {
      append_bounded(text);
      return;
    }
    std::size_t newline = static_cast<const char*>(found) - text.data();
    append_bounded(text.substr(0, newline));
    // The view points into line_, which is cleared next, so the callback must copy what it wants
    // to keep.
    on_line(line_);
    line_.clear();
    text.remove_prefix(newline + 1);
  }
}

void LineAssembler::append_bounded(std::string_view segment) {
  // An overlong line drops its remaining text until feed clears it at the newline.
  if (line_.size() > kLineLimit) return;
  // Every character starts at a line length of at most kLineLimit: the common case takes it whole.
  if (line_.size() + segment.size() <= kLineLimit + 1) {
    line_.append(segment);
    return;
  }
  std::size_t pos = 0;
  // A four-byte character may still start at exactly kLineLimit, so a line can reach kLineLimit +
  // 4 bytes but is never cut inside a character.
  while (pos < segment.size() && line_.size() <= kLineLimit) {
    std::size_t length = std::min(char_length(static_cast<unsigned char>(segment[pos])), segment.size() - pos);
    line_.append(segment.substr(pos, length));
    pos += length;
  }
}

}  // namespace desktop
