// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release after "-", optional build data after "+"),
// ordered by the rules of semantic versioning: pre-releases come before their release, build data is
// ignored.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace platform::updater {

struct SemanticVersion {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release

  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }
};

core::Result<SemanticVersion> parse_version(std::string_view text);

}  // namespace platform::updater
