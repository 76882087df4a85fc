/*
 * Connects the interface's image commands to the staging functions. The two staging commands look
 * up the pane's working directory, put the image into the staging folder there and answer the
 * relative path to type into the pane. The two reading commands touch no pane and answer image
 * bytes paired with an extension.
 */
#include "desktop/queue/image_staging_commands.h"

#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "desktop/queue/image_staging.h"
#include "desktop/panes/pane_registry.h"

namespace desktop {

namespace {

Json image_item(const std::vector<std::uint8_t>& bytes, const std::string& ext) { return Json::array({bytes, ext}); }

// "photo.PNG" gives "PNG" with its case kept. A file named just ".png" has no extension by the
// path rules and gives an empty string.
std::string extension_without_dot(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

}  // namespace

void register_image_staging_commands(CommandRegistry& registry) {
  // The argument names stand in the order of the handler's parameters after the context.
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
  // Checked first so that a refused request creates no folders.
  if (data.empty()) return core::fail("empty image");
  QV_TRY(std::string cwd, pane_cwd(context.state, pane_id));
  QV_TRY(ImageFolder folder, stage_image_dir(cwd));
  QV_TRY(std::string name, write_new_image(folder, sanitize_image_ext(ext), data));
  return Json(std::string(kStagedImagePrefix) + name);
}

CommandResult stage_image_file(CommandContext& context, std::string pane_id, std::string src) {
  QV_TRY(std::string cwd, pane_cwd(context.state, pane_id));
  std::error_code error;
  // Resolving links first means the extension comes from the real file: a link "shot" to
  // "pic.jpeg" is staged as "jpg".
  const std::filesystem::path source_path = std::filesystem::canonical(src, error);
  if (error) return core::fail("image '" + src + "' is not accessible: " + error.message());
  if (!std::filesystem::is_regular_file(source_path, error)) return core::fail("'" + src + "' is not a file");
  QV_TRY(UniqueFd source, open_image_source(source_path));
  // Opened only after the source has been, so an unreadable source leaves no staging folder
  // behind.
  QV_TRY(ImageFolder folder, stage_image_dir(cwd));
  QV_TRY(std::string name, copy_new_image(folder, sanitize_image_ext(extension_without_dot(source_path)), source));
  return Json(std::string(kStagedImagePrefix) + name);
}

CommandResult read_image_files(CommandContext&, std::vector<std::string> paths) {
  Json items = Json::array();
  for (const auto& path : paths) {
    const std::string ext = extension_without_dot(path);
    // Other files are skipped silently, but an image that cannot be opened or read fails the whole
    // call, and the items gathered so far are lost.
    if (!is_image_extension(ext)) continue;
    QV_TRY(UniqueFd source, open_image_source(path));
    QV_TRY(auto bytes, read_whole_file(source));
    items.push_back(image_item(bytes, sanitize_image_ext(ext)));
  }
  return items;
}

CommandResult read_clipboard_image(CommandContext& context) {
  if (!context.app) return core::fail("the clipboard is not available");
  const auto png = context.app->clipboard_image_png();
  // Having no image is an ordinary answer, null, while a missing app is an error.
  if (!png) return Json(nullptr);
  return image_item(*png, "png");
}

}  // namespace desktop
