/*
 * Reads JSON by recursive descent and records byte offsets instead of building values. A Reader
 * moves one cursor over the text: value() looks at the next character and hands over to the method
 * for that kind, and object() and array() call value() again for their children. Each of these
 * methods returns false on failure, and the first error recorded is turned into a line and column
 * by document(). The whole text is checked, but children are kept and keys decoded only down to
 * the requested depth.
 */
#include "desktop/hooks/json_spans.h"

#include <algorithm>
#include <cstdint>

namespace desktop::hooks {
namespace {

// Bounds the recursion between value(), object() and array(). The top value has depth 0, so depth
// 512 is still read and 513 is refused.
constexpr int kMaxNesting = 512;

// Serves a single document() call, since the cursor and the error are not reset.
class Reader {
 public:
  Reader(std::string_view text, int keep_depth) : text_(text), keep_depth_(keep_depth) {}

  core::Result<JsonSpan> document() {
    skip_space();
    JsonSpan top;
    if (!value(top, 0)) return failure();
    skip_space();
    if (more()) {
      fail_at("unexpected text after the JSON value");
      return failure();
    }
    return top;
  }

 private:
  core::Result<JsonSpan> failure() const {
    std::string_view before = text_.substr(0, error_at_);
    std::size_t newline = before.rfind('\n');
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    std::size_t column = error_at_ - (newline == std::string_view::npos ? 0 : newline + 1) + 1;
    return core::fail("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + error_);
  }
  // Keeps the first message and position, and returns false so that callers can write "return
  // fail_at(...)". An empty error_ means no failure yet, so a message must not be empty.
  bool fail_at(std::string message) {
    if (error_.empty()) {
      error_ = std::move(message);
      error_at_ = std::min(at_, text_.size());
    }
    return false;
  }

  bool more() const { return at_ < text_.size(); }
  // Gives '\0' at the end of the text. A NUL byte in the text looks the same, so more() is needed
  // to tell them apart.
  char peek() const { return more() ? text_[at_] : '\0'; }

  void skip_space() {
    while (more() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }

  // Expects the cursor on the value's first byte; callers skip white space beforehand so that
  // `begin` is exact.
  bool value(JsonSpan& out, int depth) {
    if (depth > kMaxNesting) return fail_at("nested too deeply");
    out.begin = at_;
    bool ok = false;
    switch (peek()) {
      case '{': out.kind = JsonSpan::Kind::object; ok = object(out, depth); break;
      case '[': out.kind = JsonSpan::Kind::array; ok = array(out, depth); break;
      case '"': out.kind = JsonSpan::Kind::string; ok = string(nullptr); break;
      // The three words leave `kind` at its default, literal.
      case 't': ok = literal("true"); break;
      case 'f': ok = literal("false"); break;
      case 'n': ok = literal("null"); break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          out.kind = JsonSpan::Kind::number;
          ok = number();
        } else {
          ok = fail_at(more() ? "expected a JSON value" : "unexpected end of the text");
        }
    }
    out.end = at_;
    return ok;
  }

  bool object(JsonSpan& out, int depth) {
    // With keep_depth 3, containers at depths 0, 1 and 2 record their children; deeper ones are
    // still checked in full but stay without children.
    const bool keep = depth < keep_depth_;
    ++at_;
    skip_space();
    if (peek() == '}') return ++at_, true;
    for (;;) {
      skip_space();
      // Also refuses a trailing comma, because the '}' after it is not a quote.
      if (peek() != '"') return fail_at("expected a member name in double quotes");
      JsonSpan::Member member;
      member.key_begin = at_;
      // A key that is not kept is checked without being decoded.
      if (!string(keep ? &member.key : nullptr)) return false;
      skip_space();
      if (peek() != ':') return fail_at("expected ':' after the member name");
      ++at_;
      skip_space();
      member.value = std::make_unique<JsonSpan>();
      if (!value(*member.value, depth + 1)) return false;
      if (keep) out.members.push_back(std::move(member));
      skip_space();
      if (peek() == ',') { ++at_; continue; }
      if (peek() == '}') return ++at_, true;
      return fail_at("expected ',' or '}' in an object");
    }
  }

  bool array(JsonSpan& out, int depth) {
    const bool keep = depth < keep_depth_;
    ++at_;
    skip_space();
    if (peek() == ']') return ++at_, true;
    for (;;) {
      skip_space();
      auto element = std::make_unique<JsonSpan>();
      // After a comma, a ']' ends up here and is refused as not being a value.
      if (!value(*element, depth + 1)) return false;
      if (keep) out.elements.push_back(std::move(element));
      skip_space();
      if (peek() == ',') { ++at_; continue; }
      if (peek() == ']') return ++at_, true;
      return fail_at("expected ',' or ']' in an array");
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return fail_at("expected a JSON value");
    at_ += word.size();
    return true;
  }

  bool digits() {
    std::size_t start = at_;
    while (more() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  bool number() {
    if (peek() == '-') ++at_;
    // A leading zero stands alone: "01" is read as 0, and the 1 is then refused by the caller.
    if (peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return fail_at("expected a digit");
    }
    if (peek() == '.') {
      ++at_;
      if (!digits()) return fail_at("expected a digit after '.'");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return fail_at("expected a digit in the exponent");
    }
    return true;
  }

  // Writes one code point as one to four bytes; 0xE9, for example, becomes C3 A9.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Shifts in four bits per digit, so "00e9" gives 0xE9. On a wrong digit the cursor stays on it,
  // and the error points there.
  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
      char c = peek();
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail_at("expected four hexadecimal digits after \\u");
    }
    return true;
  }

  // One UTF-8 sequence starting at the cursor, validated (no overlong forms, no surrogates).
  bool utf8_sequence(std::string* out) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
    unsigned char lead = byte(at_);
    // 80 to BF are continuation bytes, C0 and C1 could only begin overlong forms, and F5 and above
    // lie past U+10FFFF; all get length 0.
    std::size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || at_ + length > text_.size()) return fail_at("invalid UTF-8");
    unsigned char second = byte(at_ + 1);
    unsigned char low = 0x80, high = 0xBF;
    // The second byte's range is narrower after four lead bytes: E0 and F0 exclude overlong forms,
    // ED excludes surrogates and F4 excludes values above U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    if (second < low || second > high) return fail_at("invalid UTF-8");
    for (std::size_t i = 2; i < length; ++i) {
      if ((byte(at_ + i) & 0xC0) != 0x80) return fail_at("invalid UTF-8");
    }
    if (out != nullptr) out->append(text_.substr(at_, length));
    at_ += length;
    return true;
  }

  // Starts on the opening quote and ends just past the closing one. With a null `decoded` the
  // string is only checked.
  bool string(std::string* decoded) {
    ++at_;  // the opening quote
    for (;;) {
      if (!more()) return fail_at("unterminated string");
      unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') return ++at_, true;
      if (c < 0x20) return fail_at("control character in a string");
      if (c >= 0x80) {
        if (!utf8_sequence(decoded)) return false;
        continue;
      }
      if (c != '\\') {
        if (decoded != nullptr) *decoded += static_cast<char>(c);
        ++at_;
        continue;
      }
      ++at_;
      char escape = peek();
      ++at_;
      switch (escape) {
        case '"': case '\\': case '/':
          if (decoded != nullptr) *decoded += escape;
          break;
        case 'b': if (decoded != nullptr) *decoded += '\b'; break;
        case 'f': if (decoded != nullptr) *decoded += '\f'; break;
        case 'n': if (decoded != nullptr) *decoded += '\n'; break;
        case 'r': if (decoded != nullptr) *decoded += '\r'; break;
        case 't': if (decoded != nullptr) *decoded += '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && text_.substr(at_, 2) == "\\u") {
            std::size_t back = at_;
            at_ += 2;
            std::uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low < 0xE000) {
              // Joins the pair: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              at_ = back;  // a lone high surrogate; the next escape stands on its own
            }
          }
          if (decoded != nullptr) append_utf8(*decoded, cp);
          break;
        }
        default:
          // Steps back so that the error's column names the character after the backslash.
          --at_;
          return fail_at("invalid escape in a string");
      }
    }
  }

  std::string_view text_;
  const int keep_depth_;
  std::size_t at_ = 0;
  std::string error_;
  std::size_t error_at_ = 0;
};

}  // namespace

// The spans hold offsets, not text, so they are of use only with the same unchanged `text`.
core::Result<JsonSpan> parse_json_spans(std::string_view text, int keep_depth) {
  return Reader(text, keep_depth).document();
}

}  // namespace desktop::hooks
