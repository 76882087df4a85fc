// Finding an outside program the way a shell would, minus the current folder: a name holding "/" is
// taken as it stands; a bare name is looked up in each folder of PATH (empty entries, which would mean
// the current folder, are skipped) and then in the extra folders given, in order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace core {

// Whether `file` is a regular file this process may execute: what the lookup asks of each candidate.
bool is_executable_file(const std::string& file);

// `path` is the search list to use; none means this process's PATH.
std::optional<std::string> find_program(std::string_view name, std::span<const std::string> extra_dirs = {},
                                        std::optional<std::string_view> path = std::nullopt);

}  // namespace core
