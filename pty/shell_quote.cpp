/*
 * Turns text into one POSIX shell word, quoting it when it is empty or holds a character outside a
 * small plain set.
 */
#include "pty/shell_quote.h"

#include <algorithm>

namespace pty {
namespace {

bool is_plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '/';
}

}  // namespace

std::string shell_quote(std::string_view text) {
  // all_of is true for empty text, so the separate test is what makes it '' instead of a missing
  // word.
  if (!text.empty() && std::all_of(text.begin(), text.end(), is_plain)) return std::string(text);
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace pty
