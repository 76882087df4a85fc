/*
 * Upper-cases the first character of a UTF-8 string by decoding its leading sequence to a code
 * point, mapping that and encoding the result in front of the untouched remainder. ASCII takes a
 * shortcut without a locale, and text whose first sequence does not decode comes back unchanged.
 */
#include "desktop/usage/usage_text.h"

#include <cwctype>
#include <locale.h>

namespace desktop::usage {
namespace {

// Decodes the first UTF-8 sequence of `text`; its length is 0 when it is not a valid sequence.
char32_t first_code_point(const std::string& text, std::size_t& length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  // The lead byte's high bits give the sequence length, and 0 marks a byte that cannot start one.
  // For "é" (C3 A9) the count is 2, the mask 0x7f >> 2 keeps 3, and adding the six low bits of A9
  // gives 0xE9.
  std::size_t count = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
  length = 0;
  if (count == 0 || text.size() < count) return 0;
  char32_t point = count == 1 ? lead : lead & (0x7f >> count);
  for (std::size_t i = 1; i < count; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    point = (point << 6) | (byte(i) & 0x3f);
  }
  length = count;
  return point;
}

std::string encode(char32_t point) {
  std::string out;
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xc0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3f));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xe0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (point & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (point & 0x3f));
  }
  return out;
}

}  // namespace

std::string upper_first(const std::string& text) {
  if (text.empty()) return text;
  std::size_t length = 0;
  char32_t point = first_code_point(text, length);
  if (length == 0) return text;
  if (length == 1) {
    char first = text[0] >= 'a' && text[0] <= 'z' ? static_cast<char>(text[0] - 'a' + 'A') : text[0];
    return first + text.substr(1);
  }
  // Non-ASCII letters: the C library's Unicode table, independent of the process's own locale.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // Without the locale the point maps to itself, so the text stays as it was.
  char32_t upper = utf8 ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(point), utf8)) : point;
  return encode(upper) + text.substr(length);
}

}  // namespace desktop::usage
