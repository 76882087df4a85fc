#include "desktop/queue/image_staging_commands.h"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "desktop/queue/image_staging.h"
#include "desktop/panes/pane_registry.h"

namespace desktop {

namespace {

Json image_item(const std::vector<std::uint8_t>& bytes, const std::string& ext) { return Json::array({bytes, ext}); }

std::string extension_without_dot(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

// Why an image path could not be opened, named without the operating system's raw text.
core::Error unreadable_image(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return core::Error{"image '" + path + "' does not exist"};
  if (!std::filesystem::is_regular_file(status)) return core::Error{"image '" + path + "' is not a file"};
  return core::Error{"image '" + path + "' cannot be read"};
}

// The format of the image open at `source`, read from its first bytes without moving its position.
core::Result<std::string> image_format_at(const UniqueFd& source, const std::string& shown) {
  std::array<std::uint8_t, kImageHeadBytes> head{};
  ssize_t got;
  do got = ::pread(source.get(), head.data(), head.size(), 0);
  while (got < 0 && errno == EINTR);
  if (got < 0) return core::fail("image '" + shown + "' cannot be read");
  auto format = image_format_of(std::span(head.data(), static_cast<std::size_t>(got)));
  if (!format) return core::fail("'" + shown + "' is not an image (png, jpg, gif, bmp, tif, webp, heic, avif or svg)");
  return *format;
}

}  // namespace

void register_image_staging_commands(CommandRegistry& registry) {
  registry.add("stage_image_bytes", Mode::async, {"paneId", "data", "ext"}, &stage_image_bytes);
  registry.add("stage_image_file", Mode::async, {"paneId", "src"}, &stage_image_file);
  registry.add("read_clipboard_image", Mode::sync, {}, &read_clipboard_image);
  registry.add("read_image_files", Mode::sync, {"paths"}, &read_image_files);
}

core::Result<std::string> pane_cwd(AppState& state, const std::string& pane_id) {
  const auto pane = state.panes->find(pane_id);
  if (!pane) return core::fail("pane not found", core::ErrorKind::not_found);
  if (!pane->cwd) return core::fail("this pane has no working directory to stage the image in");
  return *pane->cwd;
}

CommandResult stage_image_bytes(CommandContext& context, std::string pane_id, Bytes data, std::string ext) {
  if (data.empty()) return core::fail("empty image");
  QV_TRY(std::string cwd, pane_cwd(context.state, pane_id));
  QV_TRY(ImageFolder folder, stage_image_dir(cwd));
  QV_TRY(std::string name, write_new_image(folder, sanitize_image_ext(ext), data));
  return Json(std::string(kStagedImagePrefix) + name);
}

CommandResult stage_image_file(CommandContext& context, std::string pane_id, std::string src) {
  QV_TRY(std::string cwd, pane_cwd(context.state, pane_id));
  auto source = open_image_source(src);
  if (!source) return std::unexpected(unreadable_image(src));
  // The staged name takes the format the bytes show, whatever the source's own name says.
  QV_TRY(std::string format, image_format_at(*source, src));
  QV_TRY(ImageFolder folder, stage_image_dir(cwd));
  QV_TRY(std::string name, copy_new_image(folder, format, *source));
  return Json(std::string(kStagedImagePrefix) + name);
}

CommandResult read_image_files(CommandContext&, std::vector<std::string> paths) {
  Json items = Json::array();
  for (const auto& path : paths) {
    const std::string ext = extension_without_dot(path);
    if (!is_image_extension(ext)) continue;
    auto source = open_image_source(path);
    if (!source) return std::unexpected(unreadable_image(path));
    auto bytes = read_whole_file(*source);
    if (!bytes) return core::fail("image '" + path + "' cannot be read");
    items.push_back(image_item(*bytes, sanitize_image_ext(ext)));
  }
  return items;
}

CommandResult read_clipboard_image(CommandContext& context) {
  if (!context.app) return core::fail("the clipboard is not available");
  const auto png = context.app->clipboard_image_png();
  if (!png) return Json(nullptr);
  return image_item(*png, "png");
}

}  // namespace desktop
