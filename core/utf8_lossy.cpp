#include "core/utf8_lossy.h"

namespace core {

std::string utf8_lossy(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    int need = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead == 0xE0) {
      need = 2, low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      need = 2;
    } else if (lead == 0xED) {
      need = 2, high = 0x9F;
    } else if (lead == 0xF0) {
      need = 3, low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      need = 3;
    } else if (lead == 0xF4) {
      need = 3, high = 0x8F;
    }
    std::size_t end = i + 1;
    int seen = 0;
    while (seen < need && end < bytes.size()) {
      auto next = static_cast<unsigned char>(bytes[end]);
      bool ok = seen == 0 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
      if (!ok) break;
      ++end;
      ++seen;
    }
    if (need > 0 && seen == need) {
      text.append(bytes.substr(i, end - i));
    } else {
      text.append(kReplacement);
    }
    i = end;
  }
  return text;
}

}  // namespace core
