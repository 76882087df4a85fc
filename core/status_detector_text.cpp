#include "core/status_detector_text.h"

#include <array>
#include <string>

namespace core::status {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char kEsc = '\x1b';

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The character ending at byte `end` (exclusive): steps back over at most three continuation bytes and
// accepts the sequence found there only if it really ends at `end`; otherwise the last byte stands alone.
Utf8Char utf8_char_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  Utf8Char c = utf8_char_at(text, start);
  if (start + c.length == end) return c;
  return {kReplacement, 1};
}

}  // namespace

Utf8Char utf8_char_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t code_point;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  if (pos + length > text.size()) return {kReplacement, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(byte)) return {kReplacement, 1};
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  if (code_point < minimum || code_point > 0x10FFFF || surrogate) return {kReplacement, 1};
  return {code_point, length};
}

bool is_white_space(char32_t c) {
  if (c <= 0x7F) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = utf8_char_at(text, begin);
    if (!is_white_space(c.code_point)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const Utf8Char c = utf8_char_before(text, end);
    if (!is_white_space(c.code_point)) break;
    end -= c.length;
  }
  return text.substr(begin, end - begin);
}

namespace {

// How the interrupt-hint scan treats a byte. Only four lead bytes can start a multi-byte white-space
// character (C2: U+0085/U+00A0, E1: U+1680, E2: U+2000..U+205F, E3: U+3000); every other byte is copied
// as it stands, which lets the scan copy whole runs at once.
enum class ByteClass : unsigned char { plain, space, esc, maybe_space };

constexpr std::array<ByteClass, 256> kByteClasses = [] {
  std::array<ByteClass, 256> classes{};
  for (unsigned byte = 0x09; byte <= 0x0D; ++byte) classes[byte] = ByteClass::space;
  classes[0x20] = ByteClass::space;
  classes[0x1B] = ByteClass::esc;
  for (const unsigned lead : {0xC2u, 0xE1u, 0xE2u, 0xE3u}) classes[lead] = ByteClass::maybe_space;
  return classes;
}();

ByteClass class_of(char byte) { return kByteClasses[static_cast<unsigned char>(byte)]; }

}  // namespace

namespace {

// A cursor movement along the row (forward, to a column, to a position): it leaves a gap on the screen.
bool moves_along_the_row(char final_byte) {
  return final_byte == 'C' || final_byte == 'G' || final_byte == 'H' || final_byte == 'f' || final_byte == '`';
}

// `text` with escape sequences removed and runs of white space collapsed to one space; with
// `moves_are_space`, a cursor movement along the row counts as white space.
std::string cleaned_text(std::string_view text, bool moves_are_space) {
  std::string cleaned;
  cleaned.reserve(text.size());
  bool space_pending = false;
  const auto append = [&](std::string_view piece) {
    if (space_pending) {
      cleaned.push_back(' ');
      space_pending = false;
    }
    cleaned.append(piece);
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    switch (class_of(text[pos])) {
      case ByteClass::plain: {
        std::size_t end = pos + 1;
        while (end < text.size() && class_of(text[end]) == ByteClass::plain) ++end;
        append(text.substr(pos, end - pos));
        pos = end;
        break;
      }
      case ByteClass::space:
        if (!cleaned.empty()) space_pending = true;
        ++pos;
        break;
      case ByteClass::esc:
        if (pos + 1 < text.size() && text[pos + 1] == '[') {
          // A control sequence ends at its first final byte (0x40..0x7E); one cut off by the end of the
          // text swallows the rest. Final bytes are ASCII, so a byte-wise scan is character-exact.
          pos += 2;
          while (pos < text.size() && !(text[pos] >= 0x40 && text[pos] <= 0x7E)) ++pos;
          if (pos < text.size()) {
            if (moves_are_space && moves_along_the_row(text[pos]) && !cleaned.empty()) space_pending = true;
            ++pos;
          }
        } else {
          ++pos;  // a lone ESC is dropped; what follows is read as if it were not there
        }
        break;
      case ByteClass::maybe_space: {
        const Utf8Char c = utf8_char_at(text, pos);
        if (is_white_space(c.code_point)) {
          if (!cleaned.empty()) space_pending = true;
        } else {
          append(text.substr(pos, c.length));
        }
        pos += c.length;
        break;
      }
    }
  }
  return cleaned;
}

}  // namespace

bool has_interrupt_hint(std::string_view text) {
  const std::string cleaned = cleaned_text(text, false);
  return cleaned.find("esc interrupt") != std::string::npos || cleaned.find("esc to interrupt") != std::string::npos;
}

bool has_confirm_hint(std::string_view text) {
  if (text.find("confirm") == std::string_view::npos) return false;
  return cleaned_text(text, true).find("enter to confirm") != std::string::npos;
}

}  // namespace core::status
