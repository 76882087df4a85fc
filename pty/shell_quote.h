// POSIX quoting for every shell command line the program builds.
#pragma once

#include <string>
#include <string_view>

namespace pty {

// Text made only of ASCII letters, digits and - _ . / passes unchanged; anything else, the empty string
// included, is wrapped in single quotes with each embedded quote written as '\''.
std::string shell_quote(std::string_view text);

}  // namespace pty
