/*
 * Turns the text of a page call into a checked InvokeMessage, and values back into text for the
 * page. A call passes the size limit, the nesting scan, the parser and the shape checks in that
 * order, so the first two refusals cost no parser memory or recursion. All replies go through
 * dump_json, and no state is kept between calls.
 */
#include "platform/shell/invoke_message.h"

#include "core/base64.h"

#include <charconv>

namespace platform {
namespace {

constexpr std::string_view kChannelPrefix = "__QUORVANE_CHANNEL__:";

// Counts bracket nesting outside strings, so that hostile input cannot exhaust the parser's stack.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped whatever it is: in \" the quote does not end
      // the string, while in \\" it does.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return deepest;
}

}  // namespace

core::Result<InvokeMessage> parse_invoke_message(std::string_view text) {
  if (text.size() > kMaxInvokeMessageBytes) {
    return core::fail("invoke message of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                      std::to_string(kMaxInvokeMessageBytes) + " bytes");
  }
  if (nesting_depth(text) > kMaxInvokeNesting) {
    return core::fail("invoke message nests deeper than " + std::to_string(kMaxInvokeNesting) + " levels");
  }
  // With exceptions off, bad text comes back as a discarded value, which must be tested before
  // anything else is asked of it.
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return core::fail("malformed invoke message: not JSON");
  if (!message.is_object()) return core::fail("malformed invoke message: not an object");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return core::fail("malformed invoke message: no command name");
  InvokeMessage parsed{cmd->get<std::string>(), Json::object()};
  auto args = message.find("args");
  // Arguments of another type are dropped without an error, which leaves the empty object in
  // place.
  if (args != message.end() && args->is_object()) parsed.args = std::move(*args);
  return parsed;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) { return core::encode_base64(bytes); }

std::string channel_reference(std::uint32_t id) { return std::string(kChannelPrefix) + std::to_string(id); }

std::optional<std::uint32_t> parse_channel_reference(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
  std::uint32_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The number must fill the whole rest of the text: "12x" reads as 12 but stops at the x, and
  // 4294967296 reports a range error.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return id;
}

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string encode_reply(const Json& value) { return dump_json(Json{{"ok", value}}); }

std::string encode_rejection(std::string_view reason) { return dump_json(Json{{"err", std::string(reason)}}); }

}  // namespace platform
