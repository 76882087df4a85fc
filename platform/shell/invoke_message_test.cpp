/*
 * Drives the call parser, the channel text, the Base64 form and the reply encoders with literal
 * input and exact expected output. The refusal cases compare whole error messages, so rewording a
 * message in the parser breaks them.
 */
#include "platform/shell/invoke_message.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(InvokeMessage, ReadsNameAndArgumentObject) {
  auto message = parse_invoke_message(R"({"cmd":"rename_workspace","args":{"workspaceId":"w1","name":"A"}})");
  // A failed parse has to stop the test here, since the next lines read the result's value.
  ASSERT_TRUE(message);
  EXPECT_EQ(message->command, "rename_workspace");
  EXPECT_EQ(message->args, Json({{"workspaceId", "w1"}, {"name", "A"}}));

  // Arguments that are missing or not an object read as an empty object.
  for (std::string text : {R"({"cmd":"cwd"})", R"({"cmd":"cwd","args":null})", R"({"cmd":"cwd","args":[1,2]})"}) {
    auto parsed = parse_invoke_message(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->args, Json::object()) << text;
  }
}

TEST(InvokeMessage, RefusesMalformedHugeAndDeepMessages) {
  // Each text passes the earlier checks and fails at one. The 300 brackets sit inside the outer
  // object, a depth of 301 against 256; the blanks are one byte more than 48 * 1024 * 1024 =
  // 50331648.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "malformed invoke message: not JSON"},
      {"{\"cmd\":", "malformed invoke message: not JSON"},
      {"[\"cwd\"]", "malformed invoke message: not an object"},
      {"42", "malformed invoke message: not an object"},
      {R"({"args":{}})", "malformed invoke message: no command name"},
      {R"({"cmd":7})", "malformed invoke message: no command name"},
      {R"({"cmd":"x","args":)" + std::string(300, '[') + std::string(300, ']') + "}",
       "invoke message nests deeper than 256 levels"},
      {std::string(kMaxInvokeMessageBytes + 1, ' '), "invoke message of 50331649 bytes exceeds the limit of 50331648 bytes"},
  };
  for (const Case& each : cases) {
    auto parsed = parse_invoke_message(each.text);
    // Only the first 40 characters are printed on a failure, because one of the texts is over 48
    // MB long.
    ASSERT_FALSE(parsed) << each.text.substr(0, 40);
    EXPECT_EQ(parsed.error().message, each.error);
  }
  // Brackets inside strings are text, not nesting.
  auto quoted = parse_invoke_message(R"({"cmd":"debug_log","args":{"msg":")" + std::string(1000, '[') + R"("}})");
  // Only the outer object and the argument object count here, a depth of 2; the 1000 quoted
  // brackets would be far over the limit.
  EXPECT_TRUE(quoted);
}

TEST(InvokeMessage, LoneSurrogatesArriveAsReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string escaped;  // the text argument as the page's JSON writes it
    std::string decoded;
  } cases[] = {
      {R"(a\ud83db)", "a" + replacement + "b"},                     // high half alone
      {R"(\ude00)", replacement},                                   // low half alone
      {R"(\ud83d\ud83d\ude00)", replacement + "\xF0\x9F\x98\x80"},  // a lone half before a whole pair
      {R"(x\ud83d)", "x" + replacement},                            // at the end of the text
      {R"(\\ud83d)", "\\ud83d"},                                   // an escaped backslash, not an escape
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},                     // a whole pair is left alone
  };
  for (const Case& each : cases) {
    auto parsed = parse_invoke_message(R"({"cmd":"debug_log","args":{"msg":")" + each.escaped + R"("}})");
    ASSERT_TRUE(parsed) << each.escaped << ": " << parsed.error().message;
    EXPECT_EQ(parsed->args["msg"], each.decoded) << each.escaped;
  }
  // Keys are mended as values are; outside any string an escape is no JSON at all.
  EXPECT_TRUE(parse_invoke_message(R"({"cmd":"x","args":{"\udc00":1}})"));
  EXPECT_FALSE(parse_invoke_message(R"({"cmd":"x","args":\ud800})"));
}

TEST(ChannelReference, RoundTripsAndRejectsLookalikes) {
  // 4294967295 is the largest 32-bit id; the next number up is among the refused texts below.
  for (std::uint32_t id : {1u, 42u, 4294967295u}) {
    EXPECT_EQ(parse_channel_reference(Json(channel_reference(id))), id);
  }
  // The near misses are no digits, a number one past the range, a trailing letter, a sign that an
  // unsigned read does not take, a foreign prefix, and values that are not text.
  for (Json value : {Json("__QUORVANE_CHANNEL__:"), Json("__QUORVANE_CHANNEL__:4294967296"),
                     Json("__QUORVANE_CHANNEL__:12x"), Json("__QUORVANE_CHANNEL__:-1"), Json("channel:1"), Json(12),
                     Json({{"id", 12}}), Json(nullptr)}) {
    EXPECT_FALSE(parse_channel_reference(value)) << value.dump();
  }
}

TEST(Base64, EncodesEveryTailLength) {
  auto encode = [](std::string_view text) {
    return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  // Output comes in groups of four characters: one leftover byte gives two characters and "==",
  // two leftover bytes give three and "=".
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foo"), "Zm9v");
  EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
  // The explicit length keeps the leading zero byte, at which a plain literal would end. The 24
  // bits split into 0, 15, 63 and 62, which are A, P, / and +.
  EXPECT_EQ(encode(std::string("\x00\xff\xfe", 3)), "AP/+");
}

TEST(Replies, EncodeValuesAndErrorsWithoutThrowingOnBadText) {
  EXPECT_EQ(encode_reply(Json{{"a", 1}}), R"({"ok":{"a":1}})");
  EXPECT_EQ(encode_reply(nullptr), R"({"ok":null})");
  EXPECT_EQ(encode_rejection("Command x not found"), R"({"err":"Command x not found"})");
  // The byte 0xff never occurs in UTF-8 and comes out as the three bytes of U+FFFD. The expected
  // text is an ordinary literal because a raw one would not read the hex escapes.
  EXPECT_EQ(encode_rejection("bad \xff byte"), "{\"err\":\"bad \xef\xbf\xbd byte\"}");
}

}  // namespace
}  // namespace platform
