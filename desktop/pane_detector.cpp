/*
 * Finds an agent's status in output lines shaped like a small JSON object, without a JSON parser.
 * A line loses its outer braces, is split at commas, and the first piece with the key status
 * decides. Batches give no opinion, exit codes map to done or failed, and pane_detector_for
 * returns the same detector for every kind.
 */
#include "desktop/pane_detector.h"

#include <string>

namespace desktop {
namespace {

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Removes every leading and trailing c, so a missing or unpaired quote does no harm.
std::string_view strip(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// An explicit status line that any agent or script may print: {"status": "working"}, with or without
// the quotes. Until the kind-specific rules are wired in, this is the only rule a pane follows.
class SentinelOnlyDetector final : public PaneDetector {
 public:
  std::optional<core::AgentStatus> detect_line(std::string_view line) const override {
    std::string_view t = trim_ascii(line);
    if (t.empty() || t.front() != '{') return std::nullopt;
    while (!t.empty() && t.front() == '{') t.remove_prefix(1);
    while (!t.empty() && t.back() == '}') t.remove_suffix(1);
    t = trim_ascii(t);
    std::size_t start = 0;
    // After the last piece start is size + 1, which ends the loop; an empty text gets one pass
    // with an empty piece.
    while (start <= t.size()) {
      std::size_t comma = t.find(',', start);
      if (comma == std::string_view::npos) comma = t.size();
      std::string_view piece = t.substr(start, comma - start);
      start = comma + 1;
      auto colon = piece.find(':');
      if (colon == std::string_view::npos) continue;
      // In {"pid": 7, "status": "working"} the first piece has the key pid and is skipped; the
      // second yields working.
      if (strip(trim_ascii(piece.substr(0, colon)), '"') != "status") continue;
      return core::parse_agent_status(strip(trim_ascii(piece.substr(colon + 1)), '"'));
    }
    return std::nullopt;
  }
  std::optional<core::AgentStatus> detect_batch(std::string_view) const override { return std::nullopt; }
  core::AgentStatus detect_exit(std::int32_t exit_code) const override {
    return exit_code == 0 ? core::AgentStatus::done : core::AgentStatus::failed;
  }
};

}  // namespace

std::unique_ptr<PaneDetector> pane_detector_for(std::string_view) { return std::make_unique<SentinelOnlyDetector>(); }

}  // namespace desktop
