/*
 * Looks up embedded interface files by request path and unpacks them on demand. The table is
 * generated at build time, and lookups return pointers into it, so callers never free them.
 */
#include "platform/shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace platform {
namespace generated {
// Written by tools/embed_assets at build time.
extern const EmbeddedAsset kAssets[];
// The array is declared without a bound, so its length has to come from this separate symbol.
extern const std::size_t kAssetCount;
}  // namespace generated

std::span<const EmbeddedAsset> embedded_assets() { return {generated::kAssets, generated::kAssetCount}; }

const EmbeddedAsset* find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  auto assets = embedded_assets();
  auto found = std::ranges::find(assets, path, &EmbeddedAsset::path);
  return found == assets.end() ? nullptr : &*found;
}

core::Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Passed in as the buffer's capacity and overwritten with the number of bytes written, which
  // must equal the recorded size.
  std::size_t decoded = out.size();
  BrotliDecoderResult result = BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &decoded,
                                                       reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return core::fail("embedded file " + std::string(asset.path) + " does not decompress");
  }
  return out;
}

}  // namespace platform
