#include "core/utf8_lossy.h"

namespace core {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence that starts at bytes[i] (a non-ASCII lead), or 0 with `invalid` set to the
// length of the maximal invalid prefix there (at least one byte). Overlong forms, surrogates and code points
// above U+10FFFF are invalid.
std::size_t valid_sequence(std::string_view bytes, std::size_t i, std::size_t& invalid) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    invalid = 1;
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const bool in_range = i + k < bytes.size() && byte(i + k) >= (k == 1 ? low : 0x80) &&
                          byte(i + k) <= (k == 1 ? high : 0xBF);
    if (!in_range) {
      invalid = k;
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  // Valid runs are copied whole: terminal output arrives in batches of up to 64 KiB.
  std::size_t i = 0, run_start = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t invalid = 0;
    if (std::size_t length = valid_sequence(bytes, i, invalid)) {
      i += length;
      continue;
    }
    text.append(bytes.substr(run_start, i - run_start));
    text.append(kReplacement);
    i += invalid;
    run_start = i;
  }
  text.append(bytes.substr(run_start));
  return text;
}

bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t invalid = 0;
    std::size_t length = valid_sequence(bytes, i, invalid);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace core
