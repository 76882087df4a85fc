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

std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 4, value, 16);
  if (error != std::errc() || end != text.data() + at + 4) return std::nullopt;
  return value;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A page's JSON.stringify writes a lone UTF-16 surrogate (half of a pasted emoji, say) as a valid
// escape that the JSON reader refuses; each lone one becomes U+FFFD so that the rest of the text arrives.
// Answers none when the text has no lone surrogate, so that the common case copies nothing.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::optional<std::string> mended;
  std::size_t copied = 0;  // text before this offset is already in `mended`
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) continue;
    if (text[i + 1] != 'u') {
      ++i;  // an escaped character, a quote or backslash among them
      continue;
    }
    auto unit = hex4(text, i + 2);
    if (!unit) continue;  // the JSON reader reports it
    std::size_t escape_end = i + 6;
    bool lone = is_low_surrogate(*unit);
    if (is_high_surrogate(*unit)) {
      auto next = text.substr(escape_end, 2) == "\\u" ? hex4(text, escape_end + 2) : std::nullopt;
      lone = !next || !is_low_surrogate(*next);
      if (!lone) escape_end += 6;
    }
    if (lone) {
      if (!mended) mended.emplace().reserve(text.size());
      mended->append(text.substr(copied, i - copied)).append("\\ufffd");
      copied = escape_end;
    }
    i = escape_end - 1;
  }
  if (mended) mended->append(text.substr(copied));
  return mended;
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
  const std::optional<std::string> mended = replace_lone_surrogates(text);
  Json message = Json::parse(mended ? std::string_view(*mended) : text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return core::fail("malformed invoke message: not JSON");
  if (!message.is_object()) return core::fail("malformed invoke message: not an object");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return core::fail("malformed invoke message: no command name");
  InvokeMessage parsed{cmd->get<std::string>(), Json::object()};
  auto args = message.find("args");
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
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return id;
}

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string encode_reply(const Json& value) { return dump_json(Json{{"ok", value}}); }

std::string encode_rejection(std::string_view reason) { return dump_json(Json{{"err", std::string(reason)}}); }

}  // namespace platform
