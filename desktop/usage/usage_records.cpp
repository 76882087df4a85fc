/*
 * Turns usage records into the JSON the commands answer with, and a clock reading into epoch
 * milliseconds. The overload for a whole reading builds on those for a bar and a spend; a missing
 * optional becomes null, so its key stays in the object.
 */
#include "desktop/usage/usage_records.h"

namespace desktop::usage {
namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json to_json(const UsageBar& bar) {
  return Json{{"kind", bar.kind},
              {"group", bar.group},
              {"label", bar.label},
              {"percent", bar.percent},
              {"severity", bar.severity},
              {"resets_at", optional_text(bar.resets_at)},
              {"is_active", bar.is_active}};
}

Json to_json(const UsageSpend& spend) {
  return Json{{"enabled", spend.enabled},
              {"percent", spend.percent},
              {"used_minor", spend.used_minor},
              {"limit_minor", spend.limit_minor},
              {"currency", spend.currency},
              {"exponent", spend.exponent},
              {"disclaimer", optional_text(spend.disclaimer)}};
}

Json to_json(const ClaudeUsage& usage) {
  // Starts as an array because a default Json is null: a reading without bars gives [].
  Json bars = Json::array();
  for (const auto& bar : usage.bars) bars.push_back(to_json(bar));
  return Json{{"plan", optional_text(usage.plan)},
              {"bars", std::move(bars)},
              {"spend", usage.spend ? to_json(*usage.spend) : Json(nullptr)},
              {"fetched_at_ms", usage.fetched_at_ms}};
}

// Drops the part below a millisecond, so 1.9996 s after the epoch gives 1999; a clock set before
// 1970 gives 0.
std::int64_t epoch_ms(std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace desktop::usage
