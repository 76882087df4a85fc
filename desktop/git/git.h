// The git module: repository questions answered by the `git` command line (no git library, never a
// shell: every argument reaches git as an argument of its own).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace git {

// Runs `git -C folder args...` with this process's environment and standard input on the null device.
// The answer is standard output with trailing white space removed, or none when git cannot start, ends
// unsuccessfully or prints something that is not UTF-8. Standard error is discarded.
std::optional<std::string> git(const std::string& folder, const std::vector<std::string>& args);

// A repository's identity for the pane environment: (id, name) from the origin remote's address, else
// ("path:" + top-level folder, its last component); none outside a repository or without git.
std::optional<std::pair<std::string, std::string>> repo_identity(const std::string& folder);

}  // namespace git
