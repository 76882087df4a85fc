/*
 * Checks the quoting in two ways: against a table of exact outputs, then by letting the shell that
 * popen starts expand the quoted word and comparing what comes back.
 */
#include "pty/shell_quote.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace pty {
namespace {

TEST(ShellQuote, QuotesExactlyWhatTheShellWouldReadDifferently) {
  const std::pair<const char*, const char*> cases[] = {
      {"claude", "claude"},
      {"/usr/bin/env", "/usr/bin/env"},
      {"a-b_c.d", "a-b_c.d"},
      {"", "''"},
      {"two words", "'two words'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"a;rm -rf /", "'a;rm -rf /'"},
      {"naïve", "'naïve'"},
      {"--flag=1", "'--flag=1'"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(shell_quote(input), expected) << input;
}

TEST(ShellQuote, RoundTripsThroughARealShell) {
  const std::string tricky = "it's \"quoted\" $(echo no) `no` \\ * ? ~ \t end";
  // With %s, printf leaves backslashes in its argument alone and adds no newline, so the output
  // must equal the input byte for byte.
  std::string command = "printf %s " + shell_quote(tricky);
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  EXPECT_EQ(output, tricky);
}

}  // namespace
}  // namespace pty
