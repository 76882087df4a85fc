/*
 * Checks the output ring, the JSON records and the line assembler through their public methods.
 * The ring's contents are compared with a byte stream computed from positions, so lost, repeated
 * or misplaced bytes show up.
 */
#include "desktop/panes/pane_registry.h"

#include <numeric>

#include <gtest/gtest.h>

#include "desktop/panes/pane_lines.h"

namespace desktop {
namespace {

// Each byte depends on its position. With i * 7 alone the pattern would repeat every 256 bytes; i
// / 251 shifts it, so an error of exactly 256 bytes is caught too.
std::vector<std::uint8_t> stream(std::size_t from, std::size_t to) {
  std::vector<std::uint8_t> bytes(to - from);
  for (std::size_t i = from; i < to; ++i) bytes[i - from] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

TEST(OutputRing, KeepsTheNewestBytesInOrderWhateverThePushSizes) {
  struct Case {
    std::vector<std::size_t> pushes;
  };
  // The sizes cover one oversized push, an exact fill, a wrap and no push at all. Three pushes of
  // 90000 also wrap the start index: 48928 + 90000 becomes 7856.
  const Case cases[] = {{{200000}}, {{100000, 100000}}, {{131072}}, {{131071, 1}}, {{1, 131072}},
                        {{90000, 90000, 90000}}, {{4096, 4096, 65535, 4097, 60000}}, {{}}};
  for (const auto& c : cases) {
    OutputRing ring;
    std::size_t total = 0;
    for (std::size_t n : c.pushes) {
      ring.push(stream(total, total + n));
      total += n;
    }
    std::size_t kept = std::min(total, OutputRing::kCapacity);
    EXPECT_EQ(ring.total(), total);
    EXPECT_EQ(ring.snapshot_bytes(), stream(total - kept, total)) << "after " << c.pushes.size() << " pushes";
  }
}

TEST(PaneRecords, SerialiseWithTheirKeysInOrder) {
  PaneInfo info{"p", "w", "claude", core::AgentStatus::awaiting_input, 0, 10};
  EXPECT_EQ(to_json(info).dump(),
            R"({"id":"p","workspace_id":"w","kind":"claude","status":"awaiting_input","rows":0,"cols":10})");
  EXPECT_EQ(status_event("p", core::AgentStatus::done).dump(), R"({"pane_id":"p","status":"done"})");
  EXPECT_EQ(exit_event("p", 1).dump(), R"({"pane_id":"p","exit_code":1})");
}


TEST(LineAssembler, SplitsOnNewlinesOnlyAndBoundsTheLine) {
  LineAssembler lines;
  std::vector<std::string> seen;
  auto collect = [&](std::string_view line) { seen.emplace_back(line); };
  // A carriage return is ordinary text here, and "de" waits for the next feed.
  lines.feed("abc\r\nde", collect);
  lines.feed("f\rg\n", collect);
  EXPECT_EQ(seen, (std::vector<std::string>{"abc\r", "def\rg"}));
  EXPECT_EQ(lines.pending(), "");

  seen.clear();
  lines.feed(std::string(5000, 'x') + "\n", collect);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].size(), 4096u) << "characters are taken while the line holds at most 4095 bytes";

  seen.clear();
  lines.feed(std::string(4095, 'x'), collect);
  // 4095 + 8 bytes exceed the whole-segment case, so this goes character by character.
  lines.feed("\xF0\x9F\x98\x80" "more", collect);
  EXPECT_EQ(lines.pending().size(), 4099u) << "a 4-byte character at 4095 bytes is still taken, nothing after it";
}

}  // namespace
}  // namespace desktop
