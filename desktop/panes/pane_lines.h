// Line assembly for the status detectors, with a bounded line buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace desktop {

// Collects characters into lines across batches. A line keeps taking characters only while it holds at
// most kLineLimit bytes, so a pane that never prints a newline cannot grow it.
class LineAssembler {
 public:
  static constexpr std::size_t kLineLimit = 4095;

  // Feeds decoded text; calls `on_line` with every line completed by a newline (without it).
  void feed(std::string_view text, const std::function<void(std::string_view)>& on_line);
  // The unfinished last line.
  std::string_view pending() const { return line_; }

 private:
  void append_bounded(std::string_view segment);
  std::string line_;
};

}  // namespace desktop
