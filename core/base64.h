// Base64 in the standard alphabet with padding, as data URLs, output channels and signature files use it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace core {

std::string encode_base64(std::span<const std::uint8_t> bytes);
std::string encode_base64(std::string_view bytes);

// The decoded bytes; none unless the text is canonical Base64: length a multiple of four, padding only
// at the end, no other characters (white space included) and no stray bits in the last group.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace core
