// The interface files compiled into the program, each Brotli-compressed; served decompressed by the
// app:// scheme under their path ("/index.html", "/assets/index-<hash>.js", ...).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace platform {

struct EmbeddedAsset {
  std::string_view path;
  std::string_view mime_type;
  const unsigned char* brotli;
  std::size_t brotli_size;
  std::size_t size;  // decompressed
};

std::span<const EmbeddedAsset> embedded_assets();

// The asset at a request path; "/" means "/index.html". Null when there is none.
const EmbeddedAsset* find_asset(std::string_view path);

core::Result<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace platform
