// Small text helpers of the GitHub module: URL escaping and the checks applied to names before they go
// into a request path.
#pragma once

#include <string>
#include <string_view>

namespace github {

// Every byte but unreserved characters (A-Z a-z 0-9 - . _ ~) as %XX.
std::string percent_encode(std::string_view text);
std::string trim_blank(std::string_view text);
// owner/name with both parts of [A-Za-z0-9_.-]+, neither "." nor "..".
bool valid_owner_repo(std::string_view text);
// A commit id: 4 to 64 hex digits.
bool hex_sha(std::string_view text);

}  // namespace github
