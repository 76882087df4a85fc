// Application icons as small PNG images, read through GdkPixbuf so that every format the desktop's
// icon themes use (PNG, SVG, XPM, ICO, ...) can be shown by the interface. No GTK display is needed:
// this runs on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/result.h"

namespace platform {

// Reads the image in `file` and encodes it as PNG, scaled down (keeping its proportions) so that its
// longer side is at most `max_side` pixels; smaller images keep their size, scalable ones are drawn at
// `max_side`. Fails with the loader's message when the file cannot be read as an image.
core::Result<std::vector<std::uint8_t>> icon_png(const std::filesystem::path& file, int max_side);

}  // namespace platform
