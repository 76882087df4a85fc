#include "core/utf8_lossy.h"

#include <gtest/gtest.h>

namespace core {
namespace {

#define FFFD "\xEF\xBF\xBD"

TEST(Utf8Lossy, KeepsValidTextAndReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {"code=abc&state=xyz", "code=abc&state=xyz"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\x80z", "a" FFFD "z"},                        // lone continuation byte
      {"\xE2\x82", FFFD},                               // sequence cut at the end of a batch
      {"\x82\xACz", FFFD FFFD "z"},                     // ... and its rest at the start of the next
      {"\xF0\x9F\x98" "A", FFFD "A"},                   // cut before a new character
      {"\xC0\xAF", FFFD FFFD},                          // overlong form: invalid lead, then lone continuation
      {"\xED\xA0\x80", FFFD FFFD FFFD},                 // surrogate half
      {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},        // above U+10FFFF
      {"\xFF\xFE", FFFD FFFD},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(std::string(c.in));
    EXPECT_EQ(is_utf8(c.in), c.in == c.out) << testing::PrintToString(std::string(c.in));
  }
}

}  // namespace
}  // namespace core
