/*
 * Cuts a stream of text into lines and hands each finished one to a callback. The line in progress
 * stays in line_ between feeds, and append_bounded stops its growth while feed goes on looking for
 * the newline.
 */
#include "desktop/panes/pane_lines.h"

#include <cstring>

namespace desktop {
namespace {

std::size_t char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

}  // namespace

void LineAssembler::feed(std::string_view text, const std::function<void(std::string_view)>& on_line) {
  while (!text.empty()) {
    const void* found = std::memchr(text.data(), '\n', text.size());
    if (found == nullptr) {
      append_bounded(text);
      return;
    }
    std::size_t newline = static_cast<const char*>(found) - text.data();
    append_bounded(text.substr(0, newline));
    // The view points into line_, so it holds only until the callback returns and the line is
    // cleared.
    on_line(line_);
    line_.clear();
    text.remove_prefix(newline + 1);
  }
}

void LineAssembler::append_bounded(std::string_view segment) {
  if (line_.size() > kLineLimit) return;
  // Every character starts at a line length of at most kLineLimit: the common case takes it whole.
  if (line_.size() + segment.size() <= kLineLimit + 1) {
    line_.append(segment);
    return;
  }
  std::size_t pos = 0;
  while (pos < segment.size() && line_.size() <= kLineLimit) {
    // A character cut off by the segment's end counts only the bytes that are there.
    std::size_t length = std::min(char_length(static_cast<unsigned char>(segment[pos])), segment.size() - pos);
    line_.append(segment.substr(pos, length));
    pos += length;
  }
}

}  // namespace desktop
