/*
 * Builds the prompts given to a speech recogniser and tidies the text that comes back.
 * build_glossary_prompt turns the user's terms and the built-in ones into one bounded sentence,
 * and stream_prompt appends the end of the settled text to it. For results, some functions judge,
 * join or split segments, while others drop filler words or count words in plain text. The
 * functions share only constant tables, so calls need no set order. The internal helpers return
 * views into the caller's string, which must outlive them.
 */
#include "voice/transcript_text.h"

#include <array>

#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace voice {
namespace {

constexpr std::string_view kWhitespace = " \t\n\r\f\v";

// Order matters: the terms are tried from the front after the user's own, so the last ones are the
// first to go when the budget runs out.
const std::array<std::string_view, 29> kGlossary = {
    "Quorvane", "Claude Code", "opencode", "Codex",     "WebKitGTK", "xterm",    "PTY",      "tmux",
    "repo",     "rebase",      "worktree", "PR",        "CI",        "npm",      "CMake",    "regex",
    "SQLite",   "Postgres",    "C++",      "TypeScript", "async",    "refactor", "linter",   "changelog",
    "frontend", "backend",     "endpoint", "middleware", "webhook",
};

const std::array<std::string_view, 8> kFillers = {"um", "uh", "umm", "uhh", "uhm", "erm", "hmm", "mhm"};

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only; other bytes must match exactly, so "É" and "é" count as different.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string_view trim_view(std::string_view text) {
  auto start = text.find_first_not_of(kWhitespace);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kWhitespace) - start + 1);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  while ((pos = text.find_first_not_of(kWhitespace, pos)) != std::string_view::npos) {
    auto end = text.find_first_of(kWhitespace, pos);
    if (end == std::string_view::npos) end = text.size();
    tokens.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return tokens;
}

// Strips punctuation from both ends before comparing, so "Um," matches "um". A hyphen is not
// stripped or split on, so "uhm-hm" stays, as does a token of punctuation alone.
bool is_filler(std::string_view token) {
  constexpr std::string_view kPunctuation = ",.!?;:";
  auto start = token.find_first_not_of(kPunctuation);
  if (start == std::string_view::npos) return false;
  auto core = token.substr(start, token.find_last_not_of(kPunctuation) - start + 1);
  for (auto filler : kFillers) {
    if (ascii_iequal(core, filler)) return true;
  }
  return false;
}

// The first character upper-cased by the full Unicode mapping ("ß" becomes "SS").
std::string upper_first(const std::string& text) {
  std::int32_t offset = 0;
  UChar32 first = 0;
  // Moves offset past the first code point, two bytes for "ß". Malformed UTF-8 yields a negative
  // value, and the text is then returned unchanged.
  U8_NEXT(text.data(), offset, static_cast<std::int32_t>(text.size()), first);
  if (first < 0) return text;
  std::string upper;
  icu::UnicodeString(first).toUpper().toUTF8String(upper);
  return upper + text.substr(static_cast<std::size_t>(offset));
}

}  // namespace

std::span<const std::string_view> builtin_glossary() { return kGlossary; }

std::optional<std::string> build_glossary_prompt(std::string_view vocabulary) {
  std::vector<std::string_view> candidates;
  std::size_t pos = 0;
  // With pos equal to the size, substr still gives a valid empty piece, which is skipped; the next
  // pos is size + 1 and ends the loop.
  while (pos <= vocabulary.size()) {
    auto end = vocabulary.find_first_of(",\n", pos);
    if (end == std::string_view::npos) end = vocabulary.size();
    auto term = trim_view(vocabulary.substr(pos, end - pos));
    if (!term.empty()) candidates.push_back(term);
    pos = end + 1;
  }
  candidates.insert(candidates.end(), kGlossary.begin(), kGlossary.end());

  std::vector<std::string_view> accepted;
  std::size_t budget = 0;
  for (auto candidate : candidates) {
    bool duplicate = false;
    for (auto term : accepted) duplicate = duplicate || ascii_iequal(term, candidate);
    if (duplicate) continue;
    // Each term is charged two bytes for its separator, the first one too; "Glossary: " and the
    // full stop are not counted. Duplicates were skipped above and cost nothing.
    budget += candidate.size() + 2;
    // Stops instead of skipping, so a shorter term further on is not tried either. If the very
    // first term is too long, the result is nullopt.
    if (budget > kGlossaryBudgetBytes) break;
    accepted.push_back(candidate);
  }
  if (accepted.empty()) return std::nullopt;
  std::string prompt = "Glossary: ";
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i > 0) prompt += ", ";
    prompt += accepted[i];
  }
  return prompt + ".";
}

std::optional<std::string> stream_prompt(const std::optional<std::string>& glossary, std::string_view committed) {
  // Trailing whitespace goes first so that it doesn't use up the tail's bytes.
  auto end = committed.find_last_not_of(kWhitespace);
  committed = end == std::string_view::npos ? std::string_view() : committed.substr(0, end + 1);
  // For 500 bytes start is 300. The loop then steps over UTF-8 continuation bytes, so the tail
  // never opens in the middle of a character and may be slightly under the limit.
  std::size_t start = committed.size() > kPromptTailBytes ? committed.size() - kPromptTailBytes : 0;
  while (start < committed.size() && (static_cast<unsigned char>(committed[start]) & 0xC0) == 0x80) ++start;
  std::string_view tail = committed.substr(start);
  if (glossary && !tail.empty()) return *glossary + " " + std::string(tail);
  if (glossary) return glossary;
  if (!tail.empty()) return std::string(tail);
  return std::nullopt;
}

bool is_annotation(std::string_view text) {
  auto trimmed = trim_view(text);
  if (trimmed.empty()) return false;
  return (trimmed.front() == '(' && trimmed.back() == ')') || (trimmed.front() == '[' && trimmed.back() == ']');
}

std::string concat_segments(std::span<const Seg> segments) {
  std::string joined;
  // Nothing is put between segments: the spaces between words must already be in their text.
  for (const auto& segment : segments) joined += segment.text;
  return trim_copy(joined);
}

std::string remove_fillers(std::string_view text) {
  auto tokens = split_whitespace(text);
  std::string result;
  for (auto token : tokens) {
    if (is_filler(token)) continue;
    if (!result.empty()) result += ' ';
    result += token;
  }
  // Only a dropped first word leads to a capital: "Um, okay" becomes "Okay", but "so um, we" keeps
  // its small "s".
  if (!tokens.empty() && is_filler(tokens.front()) && !result.empty()) return upper_first(result);
  return result;
}

CommitSplit split_at_cutoff(std::span<const Seg> segments, double cutoff_secs) {
  CommitSplit split;
  std::size_t i = 0;
  for (; i < segments.size(); ++i) {
    double end_secs = static_cast<double>(segments[i].end_cs) / 100.0;
    // The first segment past the cut-off ends the settled part, and everything after it goes to
    // the tail even if it ends earlier. This keeps both texts in their original order.
    if (end_secs > cutoff_secs) break;
    split.commit_text += segments[i].text;
    split.commit_end_secs = end_secs;
  }
  for (; i < segments.size(); ++i) split.tail_text += segments[i].text;
  return split;
}

// 25 s gives 24.5 and exactly 20 s still gives 19. Under one second the result is negative, so a
// segment with a non-negative end stays in the tail.
double commit_cutoff(double window_secs) { return window_secs > 20.0 ? window_secs - 0.5 : window_secs - 1.0; }

std::optional<std::string> effective_language(std::string_view model_id, std::string_view stored_language) {
  if (model_id.ends_with(".en")) return std::string("en");
  if (stored_language == "auto") return std::nullopt;
  return std::string(stored_language);
}

std::uint64_t count_words(std::string_view text) { return split_whitespace(text).size(); }

std::string trim_copy(std::string_view text) { return std::string(trim_view(text)); }

}  // namespace voice
