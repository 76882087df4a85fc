// Installing an update archive: a gzip-compressed tar of plain top-level files replaces the files of the
// same names in one folder, each by an atomic rename of a flushed copy written beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"

namespace platform::updater {

// Unpacks every file before replacing any; a damaged or truncated archive, or one holding anything but
// plain top-level files, fails with the folder as it was.
core::Result<void> install_archive(std::span<const std::uint8_t> archive, const std::filesystem::path& folder);

}  // namespace platform::updater
