// Small text helpers of the usage readers.
#pragma once

#include <string>

namespace desktop::usage {

// The text with its first character upper-cased ("max" gives "Max"); the rest unchanged.
std::string upper_first(const std::string& text);

}  // namespace desktop::usage
