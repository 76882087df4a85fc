/*
 * Parses JSON by recursive descent with a single cursor over the text: document reads one value,
 * parse_value picks a parser from the first byte, and objects and arrays call back into
 * parse_value one level deeper. Each parser starts with the cursor on its value's first byte and
 * leaves it just past the last. The first fault ends the whole read, and its line and column are
 * worked out from the cursor only then.
 */
#include "mcp/json_reader.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace mcp {
namespace {

// The outermost container is entered at depth 1 and a container that would reach 128 is refused,
// so 127 nested brackets pass and the 128th faults.
constexpr int kDepthLimit = 128;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  core::Result<Json> document() {
    auto value = parse_value(0);
    if (!value) return value;
    skip_space();
    if (pos_ < text_.size()) return fault("trailing characters", pos_ + 1);
    return value;
  }

 private:
  std::unexpected<core::Error> fault(std::string_view what, std::size_t column_end) const {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < column_end && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    std::size_t column = column_end > line_start ? column_end - line_start : 0;
    return core::fail(std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column),
                      core::ErrorKind::invalid);
  }
  // A fault at the byte under the cursor, or at the last byte when the input ran out.
  std::unexpected<core::Error> here(std::string_view what) const { return fault(what, at_end() ? pos_ : pos_ + 1); }

  bool at_end() const { return pos_ >= text_.size(); }
  void skip_space() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  }

  // depth is the number of containers already open around this value.
  core::Result<Json> parse_value(int depth) {
    skip_space();
    if (at_end()) return here("EOF while parsing a value");
    char c = text_[pos_];
    if (c == '{' || c == '[') {
      if (depth + 1 >= kDepthLimit) return fault("recursion limit exceeded", pos_ + 1);
      return c == '{' ? parse_object(depth + 1) : parse_array(depth + 1);
    }
    if (c == '"') {
      auto text = parse_string();
      if (!text) return std::unexpected(text.error());
      return Json(std::move(*text));
    }
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
    if (literal("true")) return Json(true);
    if (literal("false")) return Json(false);
    if (literal("null")) return Json(nullptr);
    return here("expected value");
  }

  // Leaves the cursor alone on a mismatch, so "tru" is reported as an expected value at its first
  // letter. It matches a prefix only: in "nulls" the null is accepted and the caller then faults
  // on the s.
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  core::Result<Json> parse_object(int depth) {
    ++pos_;  // '{'
    Json object = Json::object();
    skip_space();
    if (!at_end() && text_[pos_] == '}') {
      ++pos_;
      return object;
    }
    while (true) {
      // A comma leads back here, where a closing brace is not a key, so a trailing comma is
      // refused.
      skip_space();
      if (at_end()) return here("EOF while parsing an object");
      if (text_[pos_] != '"') return here("key must be a string");
      QV_TRY(std::string key, parse_string());
      if (object.contains(key)) return fault("duplicate field `" + key + "`", pos_);
      skip_space();
      if (at_end()) return here("EOF while parsing an object");
      if (text_[pos_] != ':') return here("expected `:`");
      ++pos_;
      QV_TRY(Json value, parse_value(depth));
      object[key] = std::move(value);
      skip_space();
      if (at_end()) return here("EOF while parsing an object");
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] == '}') {
        ++pos_;
        return object;
      }
      return here("expected `,` or `}`");
    }
  }

  core::Result<Json> parse_array(int depth) {
    ++pos_;  // '['
    Json array = Json::array();
    skip_space();
    if (!at_end() && text_[pos_] == ']') {
      ++pos_;
      return array;
    }
    while (true) {
      // Also refuses a trailing comma: in "[1,]" the value parser meets the bracket and expects a
      // value.
      QV_TRY(Json value, parse_value(depth));
      array.push_back(std::move(value));
      skip_space();
      if (at_end()) return here("EOF while parsing a list");
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] == ']') {
        ++pos_;
        return array;
      }
      return here("expected `,` or `]`");
    }
  }

  // Checks JSON's number grammar by hand, since from_chars alone would accept forms such as "01".
  // The type then depends on spelling and size: 5 is unsigned, -5 is signed, and 5.0 or 5e0 is
  // floating point.
  core::Result<Json> parse_number() {
    std::size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    auto digits = [&] {
      std::size_t first = pos_;
      while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - first;
    };
    std::size_t int_start = pos_;
    std::size_t int_digits = digits();
    if (int_digits == 0) return at_end() ? here("EOF while parsing a value") : here("invalid number");
    // The fault points at the digit after the zero: column 2 for "01", column 3 for "-01".
    if (int_digits > 1 && text_[int_start] == '0') return fault("invalid number", int_start + 2);
    bool fractional = false;
    if (!at_end() && text_[pos_] == '.') {
      fractional = true;
      ++pos_;
      if (digits() == 0) return at_end() ? here("EOF while parsing a value") : here("invalid number");
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      fractional = true;
      ++pos_;
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) return at_end() ? here("EOF while parsing a value") : here("invalid number");
    }
    std::string_view number = text_.substr(start, pos_ - start);
    if (!fractional) {
      if (number[0] == '-') {
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error == std::errc() && end == number.data() + number.size()) return Json(value);
      } else {
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error == std::errc() && end == number.data() + number.size()) return Json(value);
      }
    }
    // Integers too large for 64 bits also arrive here and lose precision: 18446744073709551615
    // stays unsigned, while one more becomes a double. A value such as 1e400 fits no double and
    // faults.
    double value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return fault("number out of range", pos_);
    return Json(value);
  }

  // Moves the cursor only when all four digits are valid, so the caller's fault lands on the first
  // of them.
  std::optional<std::uint32_t> hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_ + i];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    pos_ += 4;
    return value;
  }

  // Expects a code point up to 0x10FFFF that is not a surrogate; parse_string ensures both. For
  // example, 0xe9 takes the two-byte branch and becomes c3 a9.
  static void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }

  // The input is already checked UTF-8 text, so only escapes and control characters need care here.
  core::Result<std::string> parse_string() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      if (at_end()) return here("EOF while parsing a string");
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and all
      // non-ASCII text would be refused here.
      if (static_cast<unsigned char>(c) < 0x20) return here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return here("EOF while parsing a string");
      // The cursor is now past the escape letter, so faults that pass pos_ itself point at the
      // last byte read.
      char escape = text_[pos_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto code = hex4();
          if (!code) return here("invalid escape");
          if (*code >= 0xdc00 && *code <= 0xdfff) return fault("lone trailing surrogate in hex escape", pos_);
          if (*code >= 0xd800 && *code <= 0xdbff) {
            if (text_.substr(pos_, 2) != "\\u") return fault("lone leading surrogate in hex escape", pos_);
            pos_ += 2;
            auto low = hex4();
            if (!low) return here("invalid escape");
            if (*low < 0xdc00 || *low > 0xdfff) return fault("lone leading surrogate in hex escape", pos_);
            *code = 0x10000 + ((*code - 0xd800) << 10) + (*low - 0xdc00);
          }
          append_utf8(out, *code);
          break;
        }
        default: return fault("invalid escape", pos_);
      }
    }
  }

  // A view, so the caller's text must outlive the Reader; the Json it returns holds its own
  // strings.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

core::Result<Json> read_json(std::string_view text) { return Reader(text).document(); }

// Signed and unsigned share one wording because the reader's split between them only reflects the
// minus sign. dump adds the quotes and escapes for strings, and throws if a string is not valid
// UTF-8.
std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::null: return "unit value";
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "value";
  }
}

}  // namespace mcp
