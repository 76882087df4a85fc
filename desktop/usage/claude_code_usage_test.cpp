/*
 * Exercises the transcript index, the line reader and the cached command on small transcripts
 * written under a temporary home folder. Tests append raw text through the fixture, scan it, and
 * compare the totals with hand-worked sums or with a second index that starts from nothing. That
 * second comparison ties incremental scanning to a full read, so most scenarios keep one index
 * alive across several file changes. The line reader is also tested alone, on strings, because the
 * index depends on its exact verdict about malformed input.
 */
#include "desktop/usage/claude_code_usage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "desktop/usage/transcript_line.h"
#include "desktop/usage/usage_test_support.h"

namespace desktop::usage {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// One assistant line as Claude Code writes it.
std::string response(const std::string& id, const std::string& request, const std::string& model, int input,
                     int output, int cache_read = 0, int cache_write = 0, std::optional<int> one_hour = std::nullopt) {
  // The five-minute count is written as 0 even when the rest of the total belongs there, so the
  // cost must come from the total less the one-hour part.
  std::string split = one_hour ? R"(,"cache_creation":{"ephemeral_5m_input_tokens":0,"ephemeral_1h_input_tokens":)" +
                                     std::to_string(*one_hour) + "}"
                               : "";
  // An empty request or model leaves the whole key out instead of writing an empty string, which
  // lets tests cover a missing field. Values are pasted in unescaped, so callers must not pass
  // quotes or backslashes.
  std::string request_part = request.empty() ? "" : R"("requestId":")" + request + R"(",)";
  std::string model_part = model.empty() ? "" : R"("model":")" + model + R"(",)";
  return R"({"type":"assistant",)" + request_part + R"("message":{"id":")" + id + R"(",)" + model_part +
         R"("content":[{"type":"text","text":"done"}],"usage":{"input_tokens":)" + std::to_string(input) +
         R"(,"output_tokens":)" + std::to_string(output) + R"(,"cache_read_input_tokens":)" + std::to_string(cache_read) +
         R"(,"cache_creation_input_tokens":)" + std::to_string(cache_write) + split + "}}}\n";
}

// Holds the quoted word usage inside a string but no usage object, so it must add nothing to any
// total. Its length also serves as a clean line boundary when a file is cut short.
const std::string kUserLine =
    R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"the \"usage\" of it"}]}})"
    "\n";

class TranscriptTest : public ::testing::Test {
 protected:
  // The folder does not exist until the first append, which the command test relies on for its
  // unavailable answer.
  fs::path projects() const { return home_.path() / ".claude/projects"; }
  // Writes the text as given, without adding a newline, so a test can leave a line half finished.
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next scan.
  void append(const fs::path& relative, const std::string& text) {
    fs::create_directories((projects() / relative).parent_path());
    std::ofstream(projects() / relative, std::ios::binary | std::ios::app) << text;
  }
  // A new index remembers no offsets and no responses, so its answer is the reference for any
  // incremental result.
  ClaudeCodeUsage fresh_scan() {
    TranscriptIndex fresh;
    return fresh.scan(projects());
  }
  // Token counts must match exactly, but cost gets a tolerance because adding the same doubles in
  // another order can round differently.
  void expect_same(const ClaudeCodeUsage& a, const ClaudeCodeUsage& b) {
    EXPECT_EQ(a.tokens_input, b.tokens_input);
    EXPECT_EQ(a.tokens_output, b.tokens_output);
    EXPECT_EQ(a.tokens_cache_read, b.tokens_cache_read);
    EXPECT_EQ(a.tokens_cache_write, b.tokens_cache_write);
    EXPECT_EQ(a.tokens_total, b.tokens_total);
    EXPECT_NEAR(a.cost_usd, b.cost_usd, 1e-9);
  }

  core::testing::TempDir home_;
};

// The m1 response appears three times over two files and counts once: 1M input at 3 dollars.
// Without a request id there is no de-duplication, so m2 adds 1M output at 75 dollars twice, for
// 153 in all.
TEST_F(TranscriptTest, CountsEachResponseOnceAcrossFilesAndPricesByModel) {
  append("a/one.jsonl", kUserLine + response("m1", "r1", "claude-sonnet-4-5", 1'000'000, 0) +
                            response("m1", "r1", "claude-sonnet-4-5", 1'000'000, 0));  // repeated in the file
  append("b/two.jsonl", response("m1", "r1", "claude-sonnet-4-5", 1'000'000, 0) +      // and in another file
                            response("m2", "", "claude-3-opus-20240229", 0, 1'000'000) +
                            response("m2", "", "claude-3-opus-20240229", 0, 1'000'000));  // no requestId: counted twice
  TranscriptIndex index;
  auto totals = index.scan(projects());
  EXPECT_TRUE(totals.available);
  EXPECT_EQ(totals.tokens_input, 1'000'000);
  EXPECT_EQ(totals.tokens_output, 2'000'000);
  EXPECT_DOUBLE_EQ(totals.cost_usd, 3 + 75 + 75);
}

TEST_F(TranscriptTest, PriceTableAndCacheWrites) {
  struct Case {
    const char* name;
    std::string line;
    double cost;
    bool unpriced;
  };
  // An unknown model is charged 3 dollars per million input and reported as unpriced; a missing
  // model costs the same but is not reported. With 100 written and 40 of them one-hour, 60 cost
  // 1.25 times the input price and 40 cost twice it. When the one-hour part exceeds the total, 140
  // against 100, the remainder is held at zero, not minus 40.
  const Case cases[] = {
      {"sonnet 4.5", response("a", "1", "claude-sonnet-4-5", 1'000'000, 1'000'000), 3 + 15, false},
      {"haiku 3.5 with a date", response("a", "1", "claude-3-5-haiku-20241022", 1'000'000, 1'000'000), 0.8 + 4, false},
      {"opus 4", response("a", "1", "claude-opus-4-1", 1'000'000, 0), 5, false},
      {"unknown model", response("a", "1", "gpt-9", 1'000'000, 0), 3, true},
      {"no model", response("a", "1", "", 1'000'000, 0), 3, false},
      {"cache read", response("a", "1", "claude-sonnet-4", 0, 0, 1'000'000), 0.3, false},
      {"split writes", response("a", "1", "claude-sonnet-4", 0, 0, 0, 100, 40), (60 * 1.25 * 3 + 40 * 2 * 3) / 1e6, false},
      {"1h beyond the total", response("a", "1", "claude-sonnet-4", 0, 0, 0, 100, 140), 140 * 2 * 3 / 1e6, false},
      {"no split", response("a", "1", "claude-sonnet-4", 0, 0, 0, 100), 100 * 1.25 * 3 / 1e6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses the same ids, so each needs an empty folder and its own index; otherwise
    // the later ones would be dropped as duplicates.
    fs::remove_all(projects());
    append("p/t.jsonl", c.line);
    TranscriptIndex index;
    auto totals = index.scan(projects());
    EXPECT_NEAR(totals.cost_usd, c.cost, 1e-12);
    EXPECT_EQ(index.unpriced_models().size(), c.unpriced ? 1u : 0u);
  }
  // The one-hour split changes the price only: the token count stays 100, not 140.
  TranscriptIndex index;
  fs::remove_all(projects());
  append("p/t.jsonl", response("a", "1", "claude-sonnet-4", 0, 0, 0, 100, 40));
  EXPECT_EQ(index.scan(projects()).tokens_cache_write, 100);
}

TEST(TranscriptLine, ReadsOnlyWellFormedLines) {
  struct Case {
    const char* line;
    bool valid;
    bool usage;
    std::int64_t input;
  };
  // A count that is negative, fractional, in exponent form, quoted or too large reads as 0 and the
  // line stays valid, while a repeated key takes its last value. Usage counts only inside a
  // top-level message object. Broken JSON fails the whole line and must leave the fields at their
  // defaults, even if the usage came before the error.
  const Case cases[] = {
      {R"({"message":{"usage":{"input_tokens":5}}})", true, true, 5},
      {R"({"message":{"usage":{"input_tokens":-5}}})", true, true, 0},
      {R"({"message":{"usage":{"input_tokens":5.0}}})", true, true, 0},
      {R"({"message":{"usage":{"input_tokens":5e2}}})", true, true, 0},
      {R"({"message":{"usage":{"input_tokens":"5"}}})", true, true, 0},
      {R"({"message":{"usage":{"input_tokens":99999999999999999999}}})", true, true, 0},
      {R"({"message":{"usage":{"input_tokens":5,"input_tokens":7}}})", true, true, 7},
      {R"({"message":{"usage":[]}})", true, false, 0},
      {R"({"message":"usage"})", true, false, 0},
      {R"({"usage":{"input_tokens":5}})", true, false, 0},
      {R"({"message":{"usage":{"input_tokens":5}}} x)", false, false, 0},
      {R"({"message":{"usage":{"input_tokens":5}})", false, false, 0},
      {R"({"message":{"usage":{"input_tokens":05}}})", false, false, 0},
      {R"({"message":{"usage":{"input_tokens":5},}})", false, false, 0},
      {R"({"message":{"usa\u0067e":{"input_tokens":5}}})", true, true, 5},
      {R"({"message":{"usage":{"input_tokens":5},"x":"\ud800"}})", false, false, 0},
      {R"({"message":{"usage":{"input_tokens":5},"x":"\ud83d\ude00"}})", true, true, 5},
      {"{\"message\":{\"usage\":{\"input_tokens\":5},\"x\":\"a\tb\"}}", false, false, 0},
      {R"([{"message":{"usage":{"input_tokens":5}}}])", true, false, 0},
      {R"(  {"message":{"usage":{"input_tokens":5}}}  )", true, true, 5},
  };
  for (const auto& c : cases) {
    TranscriptFields fields;
    EXPECT_EQ(read_transcript_line(c.line, fields), c.valid) << c.line;
    EXPECT_EQ(fields.has_usage, c.usage) << c.line;
    EXPECT_EQ(fields.input, c.input) << c.line;
  }
  // The same object is reused by the calls below, so each successful read must replace what the
  // previous one left.
  TranscriptFields fields;
  ASSERT_TRUE(read_transcript_line(R"({"requestId":"r\"1","message":{"id":"m\u00e91","model":"claude","usage":{}}})", fields));
  EXPECT_EQ(fields.request_id, "r\"1");
  // The literal is split because a hex escape takes every hex digit after it, and the 1 would
  // otherwise become part of the last byte.
  EXPECT_EQ(fields.message_id, "m\xc3\xa9" "1");
  EXPECT_EQ(fields.model, "claude");
  // Long strings are walked a word at a time: a quote, backslash or control byte at any offset still counts.
  for (std::size_t at = 0; at < 24; ++at) {
    // Twenty-four characters span three eight-byte words, so the loop puts the special byte at
    // each position within a word, first and last included.
    std::string text(24, 'x');
    std::string with_escape = text.substr(0, at) + "\\\"" + text.substr(at);
    ASSERT_TRUE(read_transcript_line(R"({"requestId":")" + with_escape + R"(","message":{"usage":{}}})", fields)) << at;
    EXPECT_EQ(fields.request_id, text.substr(0, at) + "\"" + text.substr(at)) << at;
    std::string with_control = text;
    // 0x1f is the highest control byte JSON forbids unescaped, just below the space, so it tests
    // the edge of the range.
    with_control[at] = '\x1f';
    EXPECT_FALSE(read_transcript_line(R"({"x":")" + with_control + R"(","message":{"usage":{}}})", fields)) << at;
    std::string high = text;
    // Bytes of 0x80 and above are ordinary string content and must not be taken for control bytes.
    high.replace(at, 1, "\xc3\xa9");
    ASSERT_TRUE(read_transcript_line(R"({"requestId":")" + high + R"(","message":{"usage":{}}})", fields)) << at;
    EXPECT_EQ(fields.request_id, high) << at;
  }
  // The brackets balance, so this is well-formed JSON and only its depth of 200 gets it refused.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_FALSE(read_transcript_line(deep, fields));
  EXPECT_TRUE(valid_utf8("plain \xc3\xa9 \xf0\x9f\x98\x80"));
  // In order: a byte UTF-8 never uses, a sequence cut short, an overlong slash, a surrogate, and a
  // code point above U+10FFFF.
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) EXPECT_FALSE(valid_utf8(bad));
}

// A file directly in the projects folder is level one, so five folders down is the sixth and last.
// The amounts are powers of ten, so a wrong sum points at its cause: 10 for excess depth, 1000 for
// the upper-case extension, 10000 for the linked file. Only 1 and 100 belong.
TEST_F(TranscriptTest, WalksSixLevelsWithoutFollowingLinks) {
  append("1/2/3/4/5/deep.jsonl", response("a", "1", "claude-sonnet-4", 1, 0));
  append("1/2/3/4/5/6/too-deep.jsonl", response("b", "1", "claude-sonnet-4", 10, 0));
  append("top.jsonl", response("c", "1", "claude-sonnet-4", 100, 0));
  append("notes.JSONL", response("d", "1", "claude-sonnet-4", 1000, 0));
  append("elsewhere/real.txt", response("e", "1", "claude-sonnet-4", 10000, 0));
  ASSERT_EQ(::symlink((projects() / "elsewhere/real.txt").c_str(), (projects() / "link.jsonl").c_str()), 0);
  ASSERT_EQ(::symlink((projects() / "1").c_str(), (projects() / "folder-link").c_str()), 0);
  TranscriptIndex index;
  EXPECT_EQ(index.scan(projects()).tokens_input, 101);
}

// The two lines before the bad byte give 1 + 2 = 3. The bad line and the valid one after it are
// both left out.
TEST_F(TranscriptTest, AnInvalidUtf8LineEndsTheFile) {
  append("t.jsonl", response("a", "1", "claude-sonnet-4", 1, 0) + response("b", "1", "claude-sonnet-4", 2, 0) +
                        "{\"message\":{\"usage\":{\"input_tokens\":4}},\"x\":\"\xff\"}\n" +
                        response("c", "1", "claude-sonnet-4", 8, 0));
  TranscriptIndex index;
  EXPECT_EQ(index.scan(projects()).tokens_input, 3);
  // Later appends must stay uncounted too, since a fresh scan would also stop at the bad line.
  append("t.jsonl", response("d", "1", "claude-sonnet-4", 16, 0));
  EXPECT_EQ(index.scan(projects()).tokens_input, 3);
  expect_same(index.scan(projects()), fresh_scan());
}

TEST_F(TranscriptTest, IncrementalScansEqualAFreshFullScan) {
  TranscriptIndex index;
  append("p1/a.jsonl", kUserLine + response("m1", "r1", "claude-opus-4", 100, 10, 5, 7, 3));
  append("p2/b.jsonl", response("m2", "r2", "claude-haiku-4", 200, 20));
  expect_same(index.scan(projects()), fresh_scan());
  EXPECT_TRUE(index.last_scan_was_full());

  // Appended bytes are read from where the last scan stopped.
  append("p1/a.jsonl", response("m3", "r3", "claude-sonnet-4", 300, 30) + response("m2", "r2", "claude-haiku-4", 200, 20));
  auto after_append = index.scan(projects());
  EXPECT_FALSE(index.last_scan_was_full());
  EXPECT_EQ(after_append.tokens_input, 600);
  expect_same(after_append, fresh_scan());

  // A half-written last line counts once: now, and again only as itself once complete.
  std::string line = response("m4", "r4", "claude-sonnet-4", 400, 40);
  append("p2/b.jsonl", line.substr(0, line.size() - 1));  // complete JSON, no newline yet
  auto with_tail = index.scan(projects());
  EXPECT_EQ(with_tail.tokens_input, 1000);
  expect_same(with_tail, fresh_scan());
  // Scanning again with the tail unchanged must not add it twice, so neither its tokens nor its id
  // may have been kept.
  EXPECT_EQ(index.scan(projects()).tokens_input, 1000);
  append("p2/b.jsonl", "\n");
  EXPECT_EQ(index.scan(projects()).tokens_input, 1000);
  EXPECT_FALSE(index.last_scan_was_full());

  std::string cut = response("m5", "r5", "claude-sonnet-4", 500, 50);
  // Forty bytes end inside the JSON, so nothing counts until the rest arrives and lifts the total
  // from 1000 to 1500.
  append("p2/b.jsonl", cut.substr(0, 40));  // not yet JSON
  EXPECT_EQ(index.scan(projects()).tokens_input, 1000);
  append("p2/b.jsonl", cut.substr(40));
  EXPECT_EQ(index.scan(projects()).tokens_input, 1500);
  expect_same(index.scan(projects()), fresh_scan());

  // A new file, a replaced file, a shrunk file and a removed file.
  append("p3/c.jsonl", response("m6", "r6", "claude-sonnet-4", 600, 0));
  expect_same(index.scan(projects()), fresh_scan());
  EXPECT_FALSE(index.last_scan_was_full());

  // The m2 copy in p1/a.jsonl survives this removal, so its 200 tokens must still be counted after
  // the rebuild.
  fs::remove(projects() / "p2/b.jsonl");
  append("p2/b.jsonl", response("m7", "r7", "claude-sonnet-4", 700, 0));
  auto replaced = index.scan(projects());
  EXPECT_TRUE(index.last_scan_was_full());
  expect_same(replaced, fresh_scan());

  // Cutting at the end of the user line removes m1, m3 and the last copy of m2, leaving 600 + 700.
  // Subtracting is not possible from running totals alone, hence the full scan.
  fs::resize_file(projects() / "p1/a.jsonl", kUserLine.size());
  auto shrunk = index.scan(projects());
  EXPECT_TRUE(index.last_scan_was_full());
  expect_same(shrunk, fresh_scan());

  fs::remove(projects() / "p3/c.jsonl");
  auto removed = index.scan(projects());
  EXPECT_TRUE(index.last_scan_was_full());
  expect_same(removed, fresh_scan());
  EXPECT_EQ(removed.tokens_input, 700);
}

// The fixed seed makes every run replay the same sequence. Each round writes a random slice, so
// files often end mid-line while others hold copies of the same response.
TEST_F(TranscriptTest, RandomAppendSequencesMatchAFullScan) {
  std::mt19937 random(7);
  TranscriptIndex index;
  std::vector<std::string> pending(3);
  for (int round = 0; round < 60; ++round) {
    int file = static_cast<int>(random() % 3);
    std::string path = "p" + std::to_string(file) + "/t.jsonl";
    // Refilling only when empty keeps each file's lines whole and in order, and keeps the modulo
    // below from dividing by zero. An id always carries the same counts, so it does not matter
    // which copy is counted first.
    if (pending[file].empty()) {
      int id = static_cast<int>(random() % 40);  // repeats across files and rounds
      pending[file] = response("m" + std::to_string(id), "r" + std::to_string(id), "claude-sonnet-4", id * 7, id) +
                      (random() % 4 == 0 ? kUserLine : "");
    }
    std::size_t take = 1 + random() % pending[file].size();
    append(path, pending[file].substr(0, take));
    pending[file].erase(0, take);
    expect_same(index.scan(projects()), fresh_scan());
  }
}

TEST_F(TranscriptTest, SkipsAndCountsOverlongLines) {
  // The padding alone reaches the limit, so the full line is over it. Its 5 tokens must be missing
  // while the line after it still counts.
  std::string huge = R"({"message":{"usage":{"input_tokens":5}},"pad":")" + std::string(kMaxTranscriptLine, 'x') + "\"}\n";
  append("t.jsonl", response("a", "1", "claude-sonnet-4", 1, 0) + huge + response("b", "1", "claude-sonnet-4", 2, 0));
  TranscriptIndex index;
  EXPECT_EQ(index.scan(projects()).tokens_input, 3);
  EXPECT_EQ(index.overlong_lines(), 1u);
}

TEST_F(TranscriptTest, CommandCachesFor119SecondsAndAnswersUnavailableWithoutAFolder) {
  testing::TestClock clock;
  ReaderEnv env;
  env.home = home_.path().string();
  env.steady_now = [&] { return clock.now; };
  TranscriptIndex index;
  std::mutex lock;
  ReadingCache<ClaudeCodeUsage> cache;
  // The scan runs inline on the calling thread, so the test needs no pool.
  claude_code_usage::ScanDeps deps{index, lock, cache, [](std::function<ClaudeCodeUsage()> scan) -> core::Result<ClaudeCodeUsage> { return scan(); }};

  // A missing folder is a successful answer marked unavailable, and it is not cached; otherwise
  // the next read, at the same clock time, would repeat it.
  auto missing = claude_code_usage::read_usage(env, false, deps);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->available);
  EXPECT_FALSE(cache.any());

  append("t.jsonl", response("a", "1", "claude-sonnet-4", 1, 0));
  auto first = claude_code_usage::read_usage(env, false, deps);
  ASSERT_TRUE(first && first->available);
  append("t.jsonl", response("b", "1", "claude-sonnet-4", 2, 0));
  // At exactly 119 seconds the reading is still fresh, so the second response stays unseen until
  // the forced read gives 1 + 2 = 3.
  clock.advance(std::chrono::seconds(119));
  EXPECT_EQ(claude_code_usage::read_usage(env, false, deps)->tokens_input, 1);
  EXPECT_EQ(claude_code_usage::read_usage(env, true, deps)->tokens_input, 3);
  // Checks the order of the keys as well as their names.
  std::string keys;
  Json record = to_json(*first);
  for (const auto& [key, value] : record.items()) keys += key + " ";
  EXPECT_EQ(keys, "available tokens_input tokens_output tokens_cache_read tokens_cache_write tokens_total cost_usd fetched_at_ms ");

  // The cache holds a reading by now, yet a failed scan is returned as an error and not covered by
  // the older totals.
  claude_code_usage::ScanDeps failing{index, lock, cache, [](std::function<ClaudeCodeUsage()>) -> core::Result<ClaudeCodeUsage> { return core::fail("boom"); }};
  EXPECT_EQ(claude_code_usage::read_usage(env, true, failing).error().message, "usage scan panicked: boom");
}

}  // namespace
}  // namespace desktop::usage
