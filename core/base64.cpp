/*
 * Converts between bytes and Base64 by packing three bytes, or four 6-bit digits, into the low 24
 * bits of an integer. Encoding fills a short last group with zero bits and '='; decoding accepts
 * only what the encoder could have produced. Both directions rest on `kAlphabet`, from which the
 * reverse table is built at compile time.
 */
#include "core/base64.h"

#include <array>

namespace core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kNotADigit = -1;

constexpr std::array<int, 256> digit_table() {
  std::array<int, 256> table{};
  table.fill(kNotADigit);
  // The cast keeps the index from going negative where `char` is signed.
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<int, 256> kDigits = digit_table();

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // The first byte takes the top 8 of the 24 bits. "fo" gives 0x666f00, digits 25, 38 and 60, so
    // "Zm8" and one '='.
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (left > 2) group |= bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding is recognised only in the last group. A '=' anywhere else is looked up as a digit
    // and refused, as in the first half of "Zg==Zg==".
    const std::size_t padding = !last ? 0 : text[i + 3] != '=' ? 0 : text[i + 2] != '=' ? 1 : 2;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4 - padding; ++j) {
      int digit = kDigits[static_cast<unsigned char>(text[i + j])];
      if (digit == kNotADigit) return std::nullopt;
      group |= static_cast<std::uint32_t>(digit) << (18 - 6 * j);
    }
    // Bits the padding hides must be zero, so every byte string has exactly one encoding.
    if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0)) return std::nullopt;
    out += static_cast<char>(group >> 16);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xff);
    if (padding < 1) out += static_cast<char>(group & 0xff);
  }
  return out;
}

}  // namespace core
