// A strict JSON reader that keeps where each value stands in the text, so that an edit can replace one
// value and leave every other byte alone. It accepts exactly RFC 8259 JSON in valid UTF-8: no comments,
// no trailing commas, nothing after the value but white space.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace desktop::hooks {

struct JsonSpan {
  enum class Kind { object, array, string, number, literal };
  struct Member;

  Kind kind = Kind::literal;
  std::size_t begin = 0;  // first byte of the value
  std::size_t end = 0;    // one past its last byte
  // Filled for containers down to the depth asked for.
  std::vector<Member> members;              // objects, in text order
  std::vector<std::unique_ptr<JsonSpan>> elements;  // arrays, in text order
};

struct JsonSpan::Member {
  std::string key;              // decoded
  std::size_t key_begin = 0;    // the opening quote of the key
  std::unique_ptr<JsonSpan> value;
};

// Parses `text`; containers are recorded with their children down to `keep_depth` levels (the top
// value is level 0). The error names the line and column (1-based) and what was expected.
core::Result<JsonSpan> parse_json_spans(std::string_view text, int keep_depth);

}  // namespace desktop::hooks
