// The text side of recognition: prompts that bias the recogniser, segment filtering and joining, the
// commit split of the live loop, and filler-word removal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voice {

// One recognised segment: its text as the recogniser returned it and its end in centiseconds.
struct Seg {
  std::string text;
  std::int64_t end_cs = 0;
};

inline constexpr std::size_t kGlossaryBudgetBytes = 700;  // keeps the prompt well inside the prompt window
inline constexpr std::size_t kPromptTailBytes = 200;

std::span<const std::string_view> builtin_glossary();
// "Glossary: a, b, c." from the user's vocabulary (comma or line separated) and the built-in terms.
std::optional<std::string> build_glossary_prompt(std::string_view vocabulary);
// The glossary followed by the last 200 bytes of what was already said.
std::optional<std::string> stream_prompt(const std::optional<std::string>& glossary, std::string_view committed);

// True for a segment that is a non-speech annotation such as "[BLANK_AUDIO]" or "(music)".
bool is_annotation(std::string_view text);
std::string concat_segments(std::span<const Seg> segments);

std::string remove_fillers(std::string_view text);

// The live loop's split of a pass at the cut-off: segments that all end by `cutoff_secs` are settled.
struct CommitSplit {
  std::string commit_text;
  std::string tail_text;
  double commit_end_secs = 0;  // end of the last settled segment; 0 when none settled
};
CommitSplit split_at_cutoff(std::span<const Seg> segments, double cutoff_secs);
// The cut-off for a window of `window_secs`: one second before its end, half a second past 20 s.
double commit_cutoff(double window_secs);

// The language the recogniser is told: "en" for English-only models, none to detect.
std::optional<std::string> effective_language(std::string_view model_id, std::string_view stored_language);

// Words as the statistics count them: runs of non-whitespace.
std::uint64_t count_words(std::string_view text);

std::string trim_copy(std::string_view text);

}  // namespace voice
