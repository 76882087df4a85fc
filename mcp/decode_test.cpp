/*
 * Pins down what decode_request accepts and the exact wording and position of the faults it
 * reports. A helper turns each outcome into a string, so accepted and refused lines can be
 * compared the same way. The remaining checks cover the nesting limit and how ids and params
 * survive decoding.
 */
#include <gtest/gtest.h>

#include "mcp/protocol.h"

namespace mcp {
namespace {

// A line that decodes gives "decoded", so a case that expects a fault fails with a readable
// difference instead of reading a missing error.
std::string decode_fault(std::string_view line) {
  auto request = decode_request(line);
  return request ? std::string("decoded") : request.error().message;
}

TEST(DecodeRequest, FaultsAreDescribedWithTheirPosition) {
  // Columns count from 1. A wrongly typed member is reported at the closing brace, as with
  // "jsonrpc":2 at column 26, while a duplicate is reported at the closing quote of the repeated
  // key.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"x", "expected value at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":[1)", "EOF while parsing a list at line 1 column 7"},
      {R"({"a":"b)", "EOF while parsing a string at line 1 column 7"},
      {R"({"jsonrpc":"2.0","method":"m"} {})", "trailing characters at line 1 column 32"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {"5", "invalid type: integer `5`, expected struct JsonRpcRequest at line 1 column 1"},
      {"\"hi\"", "invalid type: string \"hi\", expected struct JsonRpcRequest at line 1 column 4"},
      {"null", "invalid type: unit value, expected struct JsonRpcRequest at line 1 column 4"},
      {R"({"jsonrpc":2,"method":"m"})", "invalid type: integer `2`, expected a string at line 1 column 26"},
      {R"({"jsonrpc":"2.0","method":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 30"},
      {R"({"jsonrpc":"2.0","method":true})", "invalid type: boolean `true`, expected a string at line 1 column 31"},
      {R"({"id":7,"method":"tools/list"})", "missing field `jsonrpc` at line 1 column 30"},
      {R"({"jsonrpc":"2.0","id":1})", "missing field `method` at line 1 column 24"},
      {R"({"jsonrpc":"2.0","jsonrpc":"2.0","method":"m"})", "duplicate field `jsonrpc` at line 1 column 26"},
      {R"({"jsonrpc":"2.0","method":"m","params":{"a":1,"a":2}})", "duplicate field `a` at line 1 column 49"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])",
       "invalid type: map, expected a string at line 1 column 83"},
      {R"({"jsonrpc":"2.0","method":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 33"},
      {R"({"jsonrpc":"2.0","method":"\udc00"})", "lone trailing surrogate in hex escape at line 1 column 33"},
  };
  // The input is streamed into the failure message, since the expected text alone does not tell
  // which case broke.
  for (const auto& [line, expected] : cases) EXPECT_EQ(decode_fault(line), expected) << line;
}

TEST(DecodeRequest, NestingStopsAtOneHundredAndTwentyEightLevels) {
  auto nested = [](int levels) {
    // The request object is itself one level, so nested(127) puts 126 arrays inside it.
    std::string params(static_cast<std::size_t>(levels - 1), '[');
    params += std::string(static_cast<std::size_t>(levels - 1), ']');
    return R"({"jsonrpc":"2.0","method":"m","params":)" + params + "}";
  };
  EXPECT_EQ(decode_fault(nested(127)), "decoded");
  // Only the start is compared, which leaves the column open.
  EXPECT_TRUE(decode_fault(nested(128)).starts_with("recursion limit exceeded at line 1 column "));
}

TEST(DecodeRequest, KeepsIdsAndParamsAndIgnoresUnknownMembers) {
  auto request = decode_request(R"({"jsonrpc":"1.0","id":{"b":1,"a":"x"},"method":"m","extra":[1],"params":{"k":"\u00e9\ud83d\ude00"}})");
  // Stops the test on failure, because the lines below dereference the request.
  ASSERT_TRUE(request) << request.error().message;
  // The id may be any JSON value, here an object, and its keys come out sorted. The "1.0" version
  // above is accepted too.
  EXPECT_EQ(request->id.dump(), R"({"a":"x","b":1})");
  EXPECT_EQ(request->params["k"], "\xc3\xa9\xf0\x9f\x98\x80");
  // An exponent makes the number floating point, so 1e2 is written back as 100.0.
  EXPECT_EQ(decode_request(R"({"jsonrpc":"2.0","id":1e2,"method":"m"})")->id.dump(), "100.0");
  EXPECT_TRUE(decode_request(R"({"jsonrpc":"2.0","id":null,"method":"m"})")->id.is_null());
}

}  // namespace
}  // namespace mcp
