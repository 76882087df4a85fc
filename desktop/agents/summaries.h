// One-line labels of what a pane's agent is working on, and summaries of a pull-request review, written
// by the user's own `claude` tool in print mode, run in the user's login shell. A missing tool, a
// missing login, a slow, failed or empty answer all end as no answer; only a shell that cannot be
// started is an error.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace desktop::summaries {

struct ToolLimits {
  std::chrono::milliseconds time_limit{30000};
  std::size_t output_cap = 1u << 20;  // bytes of the answer kept; the rest is read and dropped
};

using Answer = core::Result<std::optional<std::string>>;

// The text the tool is given for a pane's recent prompts, one per line.
std::string intent_input(std::string_view prompts);
// The label from the tool's answer, or none.
std::optional<std::string> intent_label(std::string_view answer);
Answer summarize_intent(std::string_view prompts, const ToolLimits& limits = {});

// The text the tool is given for a reviewer pane's terminal text.
std::string review_input(std::string_view terminal_text);
Answer summarize_review(std::string_view terminal_text, const ToolLimits& limits = {});

}  // namespace desktop::summaries
