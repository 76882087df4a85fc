// Turning a pane's raw output batches into the text the status detectors read: lossy UTF-8 decoding and
// line assembly with a bounded line buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace desktop {

// The bytes as UTF-8 text, each invalid sequence (its longest valid-looking prefix, at least one byte)
// replaced by U+FFFD. The same rule as core::utf8_lossy, built for the output road's batches of up to
// 64 KiB: valid runs are copied whole rather than byte by byte.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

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
