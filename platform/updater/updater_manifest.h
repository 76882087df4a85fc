// The release manifest the update server answers with, read for one platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace platform::updater {

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// Reads `version`, `notes`, `pub_date`, and the archive's `url` and `signature` either from
// `platforms[platform]` or, when the manifest has no `platforms`, from its top level.
core::Result<Release> parse_manifest(std::string_view body, std::string_view platform);

}  // namespace platform::updater
