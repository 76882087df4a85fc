/*
 * Pins the encoder and decoder to each other over known pairs and all byte values, then checks
 * that near misses are refused.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(Base64, RoundTripsEveryPaddingLengthAndEveryByte) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {std::string("\x00\xff\xfe", 3), "AP/+"},  // the two characters beyond letters and digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64(c.bytes), c.text) << c.text;
    EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
  }
  std::string all;
  // 256 is 85 groups of three and one byte over, so this also ends in double padding.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(decode_base64(encode_base64(all)), all);
}

TEST(Base64, RefusesTextThatIsNotCanonical) {
  // In "Zh==" the 'h' is 33, binary 100001, whose low four bits should be zero.
  for (std::string_view text : {"Zg", "Zg=", "Zg===", "Z===", "Zh==",  // stray bits under the padding
                                "Zm9v\n", "Zm 9", "Zm9-", "Zg==Zg==", "=Zg="}) {
    EXPECT_FALSE(decode_base64(text)) << text;
  }
}

}  // namespace
}  // namespace core
