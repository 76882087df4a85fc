// List prices of the Claude models, in US dollars per million tokens, by model-name prefix.
#pragma once

#include <span>
#include <string_view>

namespace desktop::usage {

struct PriceRow {
  std::string_view prefix;
  double input;
  double output;
};

// In the order they are matched: the first row whose prefix the model name starts with wins.
std::span<const PriceRow> price_rows();
// For a model no row matches.
PriceRow fallback_price();

}  // namespace desktop::usage
