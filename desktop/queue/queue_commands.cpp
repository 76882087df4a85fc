/*
 * Carries out adding, listing, editing and deleting of queued prompts on top of the store, and
 * registers these commands together with the launch. The item id ties a row to its image folder.
 * Adding writes the images before the row and deleting removes the row before the folder, so in
 * between no row names images that are not there.
 */
#include "desktop/queue/queue_commands.h"

#include <filesystem>

#include "core/store_clock.h"
#include "core/uuid.h"
#include "core/workspace_manager.h"
#include "desktop/queue/image_staging.h"
#include "desktop/queue/queue_paste.h"

namespace desktop {

namespace {

core::WorkspaceManager store_of(CommandContext& context) { return core::WorkspaceManager(*context.state.pool); }

// The id becomes a folder name, so it is checked before it is joined to a path: "../.." would lead
// remove_all out of queue_images.
core::Result<> refuse_foreign_id(const std::string& id) {
  if (!is_queue_item_id(id)) return core::fail("invalid queue item id '" + id + "'");
  return {};
}

// Writes the item's images into its own folder; answers their names in order.
core::Result<std::vector<std::string>> store_item_images(const std::filesystem::path& queue_images,
                                                         const std::string& id, const std::vector<ImagePair>& images) {
  std::vector<std::string> names;
  if (images.empty()) return names;
  QV_TRY(ImageFolder folder, create_image_folder(queue_images, id));
  for (const auto& image : images) {
    // Skipped before a name is taken, so the numbers stay without gaps: png, an empty entry and
    // jpg give img-1.png and img-2.jpg.
    if (image.data.empty()) continue;
    QV_TRY(std::string name, write_new_image(folder, sanitize_image_ext(image.ext), image.data));
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

void register_queue_commands(CommandRegistry& registry) {
  registry.add("queue_add", Mode::async, {"text", "imageData"}, &queue_add);
  registry.add("queue_list", Mode::async, {}, &queue_list);
  registry.add("queue_update_text", Mode::async, {"id", "text"}, &queue_update_text);
  registry.add("queue_delete", Mode::async, {"id"}, &queue_delete);
  registry.add("queue_launch", Mode::async, {"id", "paneId"}, &queue_launch);
}

CommandResult queue_add(CommandContext& context, std::string text, std::vector<ImagePair> image_data) {
  // Made here and not by the store, because the image folder needs the name before the row exists.
  const std::string id = core::new_uuid_v4();
  QV_TRY(auto names, store_item_images(context.state.queue_images, id, image_data));
  auto store = store_of(context);
  QV_TRY_VOID(store.queue_add(id, text, Json(names).dump(), core::unix_seconds_now()));
  // Read back so that the answer holds what was stored, including the columns not passed in.
  QV_TRY(auto row, store.queue_get(id));
  if (!row) return core::fail("queue item vanished right after insert");
  return Json(core::to_json(*row));
}

CommandResult queue_list(CommandContext& context) {
  QV_TRY(auto rows, store_of(context).queue_list());
  Json answer = Json::array();
  for (const auto& row : rows) answer.push_back(Json(core::to_json(row)));
  return answer;
}

CommandResult queue_update_text(CommandContext& context, std::string id, std::string text) {
  QV_TRY_VOID(store_of(context).queue_update_text(id, text));
  return Json(nullptr);
}

CommandResult queue_delete(CommandContext& context, std::string id) {
  QV_TRY_VOID(refuse_foreign_id(id));
  // If the store fails here, the function returns and the images stay with their row.
  QV_TRY_VOID(store_of(context).queue_delete(id));
  // Items without images have no folder; a folder that cannot be removed only costs disk space.
  std::error_code ignored;
  std::filesystem::remove_all(context.state.queue_images / id, ignored);
  return Json(nullptr);
}

}  // namespace desktop
