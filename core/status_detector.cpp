/*
 * Derives an agent's status from terminal text by trying fixed rules in order, where the first
 * match decides. `detector_for` picks the rules for a kind and wraps them in a `SentinelDetector`,
 * which checks a line for an explicit status before handing it to the inner detector. Batches and
 * exit codes pass straight through the wrapper. Line rules work on trimmed text.
 */
#include "core/status_detector.h"

#include "core/status_detector_text.h"

namespace core::status {

namespace {

constexpr std::string_view kOpencodePrompt = "\u203A";  // ›
constexpr std::string_view kQuestionMarker = "\u00B7";  // ·
constexpr std::string_view kCompletionMark = "\u2713";  // ✓

// The ten braille frames of Claude Code's working spinner; no other braille pattern counts.
bool is_spinner(char32_t c) {
  switch (c) {
    case 0x2807: case 0x280B: case 0x280F: case 0x2819: case 0x2826:
    case 0x2827: case 0x2834: case 0x2838: case 0x2839: case 0x283C:
      return true;
    default:
      return false;
  }
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// "word" exactly, or "word" followed by a space and anything.
bool is_word_or_word_space(std::string_view text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  // The size test must come first, or the index would run past the end. "Done in 3s" matches
  // "Done", while "Donezo" does not.
  return text.size() == word.size() || text[word.size()] == ' ';
}

// Removes every repeat, each end with its own character: "{{a}}" becomes "a".
std::string_view strip_all(std::string_view text, char leading, char trailing) {
  while (!text.empty() && text.front() == leading) text.remove_prefix(1);
  while (!text.empty() && text.back() == trailing) text.remove_suffix(1);
  return text;
}

// Trims outside the quotes only, so spaces inside them stay and keep a key from matching.
std::string_view unquote(std::string_view text) { return strip_all(trim(text), '"', '"'); }

// The status a sentinel line names. The first piece whose key is "status" decides, even when its value
// is not a status name; none means the line is no sentinel.
std::optional<AgentStatus> sentinel_status(std::string_view line) {
  std::string_view body = trim(line);
  if (body.empty() || body.front() != '{') return std::nullopt;
  body = trim(strip_all(body, '{', '}'));
  // Commas split the body even inside quotes or values: "{note: x,y, status: done}" is read as
  // "note: x", "y" and "status: done", and the third piece decides.
  while (true) {
    const std::size_t comma = body.find(',');
    const std::string_view piece = body.substr(0, comma);
    const std::size_t colon = piece.find(':');
    if (colon != std::string_view::npos && unquote(piece.substr(0, colon)) == "status") {
      // Only the first colon separates key from value, so "status: done:x" has the value "done:x",
      // which names no status.
      return parse_agent_status(unquote(piece.substr(colon + 1)));
    }
    if (comma == std::string_view::npos) return std::nullopt;
    body.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<AgentStatus> StatusDetector::detect_batch(std::string_view) const { return std::nullopt; }

AgentStatus StatusDetector::detect_exit(std::int32_t exit_code) const {
  return exit_code == 0 ? AgentStatus::done : AgentStatus::failed;
}

// Only the last character counts, so output such as "price: 5$" also reads as waiting.
std::optional<AgentStatus> ShellDetector::detect_line(std::string_view line) const {
  const std::string_view t = trim(line);
  // The prompt characters are ASCII, so the last byte is the last character whenever it matches.
  if (!t.empty() && (t.back() == '$' || t.back() == '%' || t.back() == '#')) return AgentStatus::awaiting_input;
  return std::nullopt;
}

std::optional<AgentStatus> OpencodeDetector::detect_line(std::string_view line) const {
  const std::string_view t = trim(line);
  if (has_interrupt_hint(t)) return AgentStatus::working;
  if (is_word_or_word_space(t, kOpencodePrompt)) return AgentStatus::awaiting_input;
  return std::nullopt;
}

std::optional<AgentStatus> OpencodeDetector::detect_batch(std::string_view batch) const {
  // Finds a hint that is broken across two lines, which `detect_line` cannot see.
  if (has_interrupt_hint(batch)) return AgentStatus::working;
  return std::nullopt;
}

std::optional<AgentStatus> ClaudeCodeDetector::detect_line(std::string_view line) const {
  const std::string_view t = trim(line);
  // Leaves at least one byte for the decoding below.
  if (t.empty()) return std::nullopt;
  // Comes before the prompt rules, so a spinner line that mentions "Press Enter" still means
  // working.
  if (is_spinner(utf8_char_at(t, 0).code_point)) return AgentStatus::working;
  // Trimming has already turned "> " into ">"; a prompt with text after it gives no opinion.
  if (t == ">") return AgentStatus::awaiting_input;
  if (t.starts_with("? ") && contains(t, kQuestionMarker)) return AgentStatus::awaiting_input;
  if (is_word_or_word_space(t, "Human:")) return AgentStatus::awaiting_input;
  if (contains(t, "Press Enter") || contains(t, "press enter")) return AgentStatus::awaiting_input;
  if (has_confirm_hint(t)) return AgentStatus::awaiting_input;
  // The mark may be followed by anything, but "Done" needs a space or the end of the line, so
  // "Done." does not count.
  if (t.starts_with(kCompletionMark) || is_word_or_word_space(t, "Done")) return AgentStatus::done;
  return std::nullopt;
}

// Takes ownership; `inner` must not be null, since the methods call it unchecked.
SentinelDetector::SentinelDetector(std::unique_ptr<StatusDetector> inner) : inner_(std::move(inner)) {}

std::optional<AgentStatus> SentinelDetector::detect_line(std::string_view line) const {
  // An unknown status name gives no value here, so the whole line still reaches the inner rules.
  if (const auto status = sentinel_status(line)) return status;
  return inner_->detect_line(line);
}

std::optional<AgentStatus> SentinelDetector::detect_batch(std::string_view batch) const {
  return inner_->detect_batch(batch);
}

AgentStatus SentinelDetector::detect_exit(std::int32_t exit_code) const { return inner_->detect_exit(exit_code); }

std::unique_ptr<StatusDetector> detector_for(std::string_view kind) {
  std::unique_ptr<StatusDetector> inner;
  if (kind == "claude" || kind == "claude-code") {
    inner = std::make_unique<ClaudeCodeDetector>();
  } else if (kind == "opencode") {
    inner = std::make_unique<OpencodeDetector>();
  } else {
    inner = std::make_unique<ShellDetector>();
  }
  return std::make_unique<SentinelDetector>(std::move(inner));
}

}  // namespace core::status
