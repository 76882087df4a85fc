// One line of a Claude Code transcript, checked as JSON and read for the handful of members the cost
// totals need. Every byte is validated (a line that is not one well-formed JSON value reads as nothing),
// but only these members are kept; everything else is skipped in place, without building a document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace desktop::usage {

struct TranscriptFields {
  bool has_usage = false;          // `message` is an object holding an object `usage`
  bool has_message_id = false;     // `message.id` is text
  bool has_request_id = false;     // top-level `requestId` is text
  bool has_model = false;          // `message.model` is text
  std::string message_id;
  std::string request_id;
  std::string model;
  // Token counts by the reading rule: a non-negative integer counts, anything else is 0.
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::int64_t cache_read = 0;
  std::int64_t cache_creation = 0;
  bool has_cache_split = false;    // `usage.cache_creation` is an object
  std::int64_t cache_1h = 0;       // its `ephemeral_1h_input_tokens`
};

// False when `line` is not exactly one JSON value (surrounding white space allowed). The line must
// already be valid UTF-8. `out` is reset first.
bool read_transcript_line(std::string_view line, TranscriptFields& out);

// True when every byte sequence of `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);

}  // namespace desktop::usage
