// Text helpers of the status detectors: character-wise walking of UTF-8, trimming by the Unicode
// White_Space property, and the cleaned search for OpenCode's interrupt hint. All of them work on views
// and never allocate, except the two hint searches, which build one copy no longer than their input.
#pragma once

#include <cstddef>
#include <string_view>

namespace core::status {

// One character of UTF-8 text: its code point and how many bytes it takes. A byte that does not start a
// well-formed sequence counts as one character of its own (code point U+FFFD), so walking never stalls.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
};

// The character starting at byte `pos` of `text`; `pos` must be less than `text.size()`.
Utf8Char utf8_char_at(std::string_view text, std::size_t pos);

// True for the characters of the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// `text` without the white space at both ends.
std::string_view trim(std::string_view text);

// True when `text`, with escape sequences removed and runs of white space collapsed to one space,
// contains "esc interrupt" or "esc to interrupt".
bool has_interrupt_hint(std::string_view text);

// True when `text`, cleaned as for the interrupt hint but with cursor movements along the row read as
// white space (Claude Code places each word of a hint by column), contains "enter to confirm": the foot of
// Claude Code's selection screens, which wait for the user.
bool has_confirm_hint(std::string_view text);

}  // namespace core::status
