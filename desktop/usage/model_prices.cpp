// The price table: data only. A model that matches no row is costed at the fallback and named in a
// warning on every scan, which is the cue to add a row here.
#include "desktop/usage/model_prices.h"

namespace desktop::usage {
namespace {

constexpr PriceRow PRICES[] = {
    {"claude-opus-5", 5, 25},
    {"claude-opus-4", 5, 25},
    {"claude-sonnet-5", 3, 15},
    {"claude-sonnet-4", 3, 15},
    {"claude-haiku-4", 1, 5},
    {"claude-fable-5", 10, 50},
    {"claude-mythos-5", 10, 50},
    {"claude-3-5-haiku", 0.8, 4},
    {"claude-3-opus", 15, 75},
};

constexpr PriceRow FALLBACK = {"", 3, 15};

}  // namespace

std::span<const PriceRow> price_rows() { return PRICES; }
PriceRow fallback_price() { return FALLBACK; }

}  // namespace desktop::usage
