// The state of an agent pane. The lower-case name is the form used in events, pane listings, the store
// and sentinel lines.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace core {

enum class AgentStatus { idle = 0, working = 1, awaiting_input = 2, blocked = 3, done = 4, failed = 5 };

inline constexpr std::array<std::string_view, 6> kAgentStatusNames = {"idle",    "working", "awaiting_input",
                                                                      "blocked", "done",    "failed"};

constexpr std::string_view to_string(AgentStatus status) { return kAgentStatusNames[static_cast<int>(status)]; }

// The status named by `name` exactly (lower case); none for anything else.
constexpr std::optional<AgentStatus> parse_agent_status(std::string_view name) {
  for (std::size_t i = 0; i < kAgentStatusNames.size(); ++i) {
    if (kAgentStatusNames[i] == name) return static_cast<AgentStatus>(i);
  }
  return std::nullopt;
}

}  // namespace core
