// The wire form of page calls and of the values that travel with them. A page call arrives as the JSON
// text {"cmd": name, "args": object}; its answer goes back as {"ok": value} or {"err": text}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/ipc/ipc.h"

namespace platform {

// Larger calls are refused before parsing (the page library refuses them before sending). The page
// sends bytes as Base64 text, four bytes of text per three; this admits a 36 MB paste or image, and a
// 12 MB one from a caller that still sends bytes as an array of numbers.
inline constexpr std::size_t kMaxInvokeMessageBytes = 48u << 20;
// Deeper nesting is refused before parsing: the JSON reader recurses once per level.
inline constexpr std::size_t kMaxInvokeNesting = 256;

struct InvokeMessage {
  std::string command;
  Json args;  // always an object
};

core::Result<InvokeMessage> parse_invoke_message(std::string_view text);

// A page's Channel object serialises to this text; the back end turns it back into the channel.
std::string channel_reference(std::uint32_t id);
std::optional<std::uint32_t> parse_channel_reference(const Json& value);

std::string encode_reply(const Json& value);
std::string encode_rejection(std::string_view reason);

// Channel messages travel to the page as Base64 text.
std::string encode_base64(std::span<const std::uint8_t> bytes);

// JSON text that never throws: invalid UTF-8 is replaced.
std::string dump_json(const Json& value);

}  // namespace platform
