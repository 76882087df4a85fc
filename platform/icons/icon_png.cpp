/*
 * Probes an image's header first, then loads it with GdkPixbuf at its own size or scaled into a
 * square, and returns it as PNG bytes. GLib failures become results whose message names the file.
 */
#include "platform/icons/icon_png.h"

#include <memory>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace platform {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, GObjectUnref>;

// Takes ownership of `error`: the text is copied before the free. A null error, as the probe
// passes, gives "unreadable image".
core::Error take_error(GError* error, const std::filesystem::path& file) {
  std::string message = error != nullptr ? error->message : "unreadable image";
  if (error != nullptr) g_error_free(error);
  return core::Error("cannot read icon " + file.string() + ": " + message);
}

// The format record belongs to GdkPixbuf, so it is not freed here.
bool is_scalable(const std::filesystem::path& file) {
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file.c_str(), nullptr, nullptr);
  return format != nullptr && gdk_pixbuf_format_is_scalable(format);
}

}  // namespace

core::Result<std::vector<std::uint8_t>> icon_png(const std::filesystem::path& file, int max_side) {
  int width = 0;
  int height = 0;
  if (gdk_pixbuf_get_file_info(file.c_str(), &width, &height) == nullptr) {
    return std::unexpected(take_error(nullptr, file));
  }
  // Raster images are only ever reduced; vector ones are drawn at the size asked for.
  bool fits = width > 0 && height > 0 && width <= max_side && height <= max_side && !is_scalable(file);
  GError* error = nullptr;
  // The scaling loader would also enlarge, turning 32x32 into 64x64 for a limit of 64, so images
  // that fit take the plain loader.
  Pixbuf image(fits ? gdk_pixbuf_new_from_file(file.c_str(), &error)
                    : gdk_pixbuf_new_from_file_at_scale(file.c_str(), max_side, max_side, TRUE, &error));
  if (!image) return std::unexpected(take_error(error, file));

  gchar* buffer = nullptr;
  gsize length = 0;
  if (!gdk_pixbuf_save_to_buffer(image.get(), &buffer, &length, "png", &error, nullptr)) {
    return std::unexpected(take_error(error, file));
  }
  std::vector<std::uint8_t> png(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + length);
  g_free(buffer);
  return png;
}

}  // namespace platform
