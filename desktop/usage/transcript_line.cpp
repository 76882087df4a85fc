#include "desktop/usage/transcript_line.h"

#include <cstring>

namespace desktop::usage {
namespace {

// Deeper nesting than this is refused, as common JSON readers do, so a hostile line cannot exhaust the stack.
constexpr int kMaxDepth = 128;

enum class Slot { none, request_id, message, message_id, model, usage, count, cache_creation, cache_1h };

class LineReader {
 public:
  LineReader(std::string_view text, TranscriptFields& out) : p_(text.data()), end_(text.data() + text.size()), out_(out) {}

  bool read_document() {
    skip_space();
    if (!value(0, Slot::none, false)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool literal(const char* word, std::size_t length) {
    if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0) return false;
    p_ += length;
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(unsigned& value) {
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex(p_[i]);
      if (digit < 0) return false;
      value = value << 4 | static_cast<unsigned>(digit);
    }
    p_ += 4;
    return true;
  }

  static void append_utf8(std::string& out, unsigned point) {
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
  }

  // A string starting at the opening quote. The raw span is set when it holds no escape; otherwise the
  // decoded text goes to `decoded` (when given) and `raw` is left empty with `escaped` true.
  bool string(std::string_view& raw, bool& escaped, std::string* decoded) {
    ++p_;  // the opening quote
    const char* start = p_;
    escaped = false;
    for (;;) {
      // The common case: a run of plain characters, eight at a time while no byte of the word is a
      // quote, a backslash or a control character (a false alarm only sends the word to the byte loop).
      while (end_ - p_ >= 8) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
        std::uint64_t word;
        std::memcpy(&word, p_, 8);
        std::uint64_t quote = word ^ (kOnes * '"');
        std::uint64_t backslash = word ^ (kOnes * '\\');
        std::uint64_t special = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((word - kOnes * 0x20) & ~word);
        if (special & kHighs) break;
        p_ += 8;
      }
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      if (p_ >= end_) return false;
      char c = *p_;
      if (c == '"') {
        if (!escaped) raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
        else if (decoded) decoded->append(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c != '\\') return false;  // a raw control character
      if (!escaped && decoded) decoded->assign(start, static_cast<std::size_t>(p_ - start));
      if (escaped && decoded) decoded->append(start, static_cast<std::size_t>(p_ - start));
      escaped = true;
      ++p_;
      if (p_ >= end_) return false;
      char e = *p_++;
      unsigned point = 0;
      switch (e) {
        case '"': point = '"'; break;
        case '\\': point = '\\'; break;
        case '/': point = '/'; break;
        case 'b': point = '\b'; break;
        case 'f': point = '\f'; break;
        case 'n': point = '\n'; break;
        case 'r': point = '\r'; break;
        case 't': point = '\t'; break;
        case 'u': {
          if (!hex4(point)) return false;
          if (point >= 0xdc00 && point <= 0xdfff) return false;  // a lone trailing surrogate
          if (point >= 0xd800 && point <= 0xdbff) {
            unsigned low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
            point = 0x10000 + ((point - 0xd800) << 10) + (low - 0xdc00);
          }
          break;
        }
        default:
          return false;
      }
      if (decoded) append_utf8(*decoded, point);
      start = p_;
    }
  }

  // A key compared with the names we look for; escaped keys are decoded first.
  bool key(std::string& scratch, std::string_view& name) {
    if (p_ >= end_ || *p_ != '"') return false;
    bool escaped = false;
    scratch.clear();
    if (!string(name, escaped, &scratch)) return false;
    if (escaped) name = scratch;
    return true;
  }

  // A number; `integer` is set to its value when it is an integer that fits, else to 0.
  bool number(std::int64_t& integer) {
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ >= end_) return false;
    bool fits = true;
    std::uint64_t magnitude = 0;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        unsigned digit = static_cast<unsigned>(*p_ - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) fits = false;
        else magnitude = magnitude * 10 + digit;
        ++p_;
      }
    } else {
      return false;
    }
    bool fraction = false;
    if (p_ < end_ && *p_ == '.') {
      fraction = true;
      ++p_;
      if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      fraction = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    // Negative counts read as 0; so do fractions and integers beyond 64 bits.
    integer = (!fraction && fits && !negative && magnitude <= INT64_MAX) ? static_cast<std::int64_t>(magnitude) : 0;
    return true;
  }

  // Which slot a member of an object in `parent` fills.
  static Slot member_slot(Slot parent, std::string_view name, std::int64_t** count, TranscriptFields& out) {
    switch (parent) {
      case Slot::none:  // the top level
        if (name == "requestId") return Slot::request_id;
        if (name == "message") return Slot::message;
        return Slot::none;
      case Slot::message:
        if (name == "id") return Slot::message_id;
        if (name == "model") return Slot::model;
        if (name == "usage") return Slot::usage;
        return Slot::none;
      case Slot::usage:
        if (name == "input_tokens") *count = &out.input;
        else if (name == "output_tokens") *count = &out.output;
        else if (name == "cache_read_input_tokens") *count = &out.cache_read;
        else if (name == "cache_creation_input_tokens") *count = &out.cache_creation;
        else if (name == "cache_creation") return Slot::cache_creation;
        else return Slot::none;
        return Slot::count;
      case Slot::cache_creation:
        if (name == "ephemeral_1h_input_tokens") {
          *count = &out.cache_1h;
          return Slot::count;
        }
        return Slot::none;
      default:
        return Slot::none;
    }
  }

  // An object whose members are looked up as children of `self`; `self` is Slot::none only at the top.
  bool object(int depth, Slot self, bool top) {
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string scratch;
    for (;;) {
      std::string_view name;
      if (!key(scratch, name)) return false;
      skip_space();
      if (p_ >= end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      std::int64_t* count = nullptr;
      Slot child = (top || self != Slot::none) ? member_slot(top ? Slot::none : self, name, &count, out_) : Slot::none;
      if (child == Slot::count) {
        if (!counted_value(depth + 1, *count)) return false;
      } else if (!value(depth + 1, child == Slot::none ? Slot::none : child, child != Slot::none)) {
        return false;
      }
      skip_space();
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_space();
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return true;
    }
  }

  bool counted_value(int depth, std::int64_t& count) {
    if (p_ < end_ && (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) return number(count);
    count = 0;  // the last occurrence of a member wins, and a non-number counts 0
    return value(depth, Slot::none, false);
  }

  bool array(int depth) {
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!value(depth + 1, Slot::none, false)) return false;
      skip_space();
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_space();
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  // One value. `slot` says what this value fills when `wanted` is set (Slot::none with !wanted: skip it;
  // at the top `wanted` is false and the value is read as the document).
  bool value(int depth, Slot slot, bool wanted) {
    if (depth > kMaxDepth || p_ >= end_) return false;
    bool top = depth == 0;
    switch (*p_) {
      case '{': {
        bool container = slot == Slot::message || slot == Slot::usage || slot == Slot::cache_creation;
        if (wanted) container ? note_object(slot) : note_other(slot);
        Slot self = wanted ? slot : Slot::none;
        // Only objects in the wanted chain (top, message, usage, cache_creation) look at their members.
        bool looks = top || (wanted && container);
        return object(depth, looks ? self : Slot::none, top);
      }
      case '[':
        if (wanted) note_other(slot);
        return array(depth);
      case '"': {
        std::string* target = nullptr;
        bool* flag = nullptr;
        if (wanted) {
          if (slot == Slot::request_id) target = &out_.request_id, flag = &out_.has_request_id;
          if (slot == Slot::message_id) target = &out_.message_id, flag = &out_.has_message_id;
          if (slot == Slot::model) target = &out_.model, flag = &out_.has_model;
          if (!target) note_other(slot);
        }
        std::string_view raw;
        bool escaped = false;
        std::string decoded;
        if (!string(raw, escaped, target ? &decoded : nullptr)) return false;
        if (target) {
          if (escaped) *target = std::move(decoded);
          else target->assign(raw);
          *flag = true;
        }
        return true;
      }
      case 't':
        if (wanted) note_other(slot);
        return literal("true", 4);
      case 'f':
        if (wanted) note_other(slot);
        return literal("false", 5);
      case 'n':
        if (wanted) note_other(slot);
        return literal("null", 4);
      default: {
        if (wanted) note_other(slot);
        std::int64_t ignored = 0;
        if (*p_ != '-' && (*p_ < '0' || *p_ > '9')) return false;
        return number(ignored);
      }
    }
  }

  // A later member of the same name replaces an earlier one, so each note also undoes what it replaces.
  void note_object(Slot slot) {
    if (slot == Slot::message) {
      out_.has_usage = false;
      out_.has_message_id = out_.has_model = false;
      out_.input = out_.output = out_.cache_read = out_.cache_creation = out_.cache_1h = 0;
      out_.has_cache_split = false;
    } else if (slot == Slot::usage) {
      out_.has_usage = true;
      out_.input = out_.output = out_.cache_read = out_.cache_creation = out_.cache_1h = 0;
      out_.has_cache_split = false;
    } else if (slot == Slot::cache_creation) {
      out_.has_cache_split = true;
      out_.cache_1h = 0;
    }
  }
  void note_other(Slot slot) {
    switch (slot) {
      case Slot::message: note_object(Slot::message); break;
      case Slot::usage: out_.has_usage = false; break;
      case Slot::cache_creation: out_.has_cache_split = false; out_.cache_1h = 0; break;
      case Slot::request_id: out_.has_request_id = false; break;
      case Slot::message_id: out_.has_message_id = false; break;
      case Slot::model: out_.has_model = false; break;
      default: break;
    }
  }

  const char* p_;
  const char* end_;
  TranscriptFields& out_;
};

}  // namespace

bool read_transcript_line(std::string_view line, TranscriptFields& out) {
  out = TranscriptFields{};
  LineReader reader(line, out);
  if (!reader.read_document()) {
    out = TranscriptFields{};
    return false;
  }
  return true;
}

bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Eight ASCII bytes at a time: the bulk of every transcript.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= end) break;
    unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    std::size_t length;
    std::uint32_t point;
    if ((lead & 0xe0) == 0xc0) length = 2, point = lead & 0x1f;
    else if ((lead & 0xf0) == 0xe0) length = 3, point = lead & 0x0f;
    else if ((lead & 0xf8) == 0xf0) length = 4, point = lead & 0x07;
    else return false;
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      point = point << 6 | (p[i] & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 2 && point < 0x80) || (length == 3 && point < 0x800) || (length == 4 && point < 0x10000) ||
        point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
      return false;
    }
    p += length;
  }
  return true;
}

}  // namespace desktop::usage
