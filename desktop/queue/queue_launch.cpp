// Launching a queued prompt into a live pane.
#include <mutex>
#include <optional>

#include "core/store_clock.h"
#include "core/workspace_manager.h"
#include "desktop/queue/image_staging.h"
#include "desktop/panes/pane_registry.h"
#include "desktop/queue/queue_commands.h"
#include "desktop/queue/queue_paste.h"

namespace desktop {

namespace {

// What the launch needs of the pane, copied out under the registry's read lock.
struct LaunchTarget {
  std::string cwd;
  std::string workspace_id;
  std::string kind;
  pty::PtyHandle pty;
};

core::Result<LaunchTarget> find_launch_target(PaneRegistry& registry, const std::string& pane_id) {
  const auto found = registry.find(pane_id);
  if (!found) return core::fail("pane not found \u2014 it may have been closed", core::ErrorKind::not_found);
  const PaneEntry& entry = *found;
  if (!entry.cwd) return core::fail("this pane has no working directory to launch into");
  return LaunchTarget{*entry.cwd, entry.workspace_id, entry.kind, entry.pty};
}

bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The item's image names; a value that is not an array of plain file names counts as no images, so a
// damaged row can never name a file outside the item's folder.
std::vector<std::string> image_names_of(const std::string& image_paths) {
  const Json parsed = Json::parse(image_paths, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return {};
  std::vector<std::string> names;
  for (const Json& name : parsed) {
    if (!name.is_string() || !is_plain_file_name(name.get<std::string>())) return {};
    names.push_back(name.get<std::string>());
  }
  return names;
}

std::string extension_of(const std::string& name) {
  const std::string ext = std::filesystem::path(name).extension().string();
  return ext.empty() ? "png" : sanitize_image_ext(ext);
}

// Copies the item's images into the pane's staging folder under fresh names; answers those names.
core::Result<std::vector<std::string>> stage_item_images(const std::filesystem::path& queue_images,
                                                         const std::string& id, const std::vector<std::string>& names,
                                                         const std::string& cwd) {
  std::vector<std::string> staged;
  if (names.empty()) return staged;
  QV_TRY(ImageFolder staging, stage_image_dir(cwd));
  QV_TRY(ImageFolder item_folder, open_image_folder(queue_images, id));
  for (const auto& name : names) {
    QV_TRY(UniqueFd source, open_image_in(item_folder, name));
    QV_TRY(std::string staged_name, copy_new_image(staging, extension_of(name), source));
    staged.push_back(std::move(staged_name));
  }
  return staged;
}

core::Result<> type_into(const pty::PtyHandle& pty, const std::string& typed) {
  return pty.send_input(std::span(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()));
}

core::Result<std::string> target_label(core::WorkspaceManager& store, const LaunchTarget& target) {
  QV_TRY(auto workspaces, store.list());
  std::string name = "workspace";
  for (const auto& workspace : workspaces) {
    if (workspace.id == target.workspace_id) name = workspace.name;
  }
  return name + " \u00B7 " + target.kind;
}

}  // namespace

// Types the prompt into the pane and marks the item launched; runs on the blocking pool, since the write
// waits for the terminal to take it.
CommandResult type_and_mark_launched(core::StorePool& pool, const std::string& id, const std::string& pane_id,
                                     const LaunchTarget& target, const std::string& typed) {
  QV_TRY_VOID(type_into(target.pty, typed));
  core::WorkspaceManager store(pool);
  QV_TRY(std::string label, target_label(store, target));
  QV_TRY_VOID(store.queue_mark_launched(id, target.workspace_id, pane_id, label, core::unix_seconds_now()));
  QV_TRY(auto row, store.queue_get(id));
  if (!row) return core::fail("queue item vanished right after launch");
  nlohmann::ordered_json answer;
  answer["row"] = core::to_json(*row);
  answer["typed"] = core::json_text(typed);
  return Json(answer);
}

CommandReply queue_launch(CommandContext& context, std::string id, std::string pane_id) {
  if (!is_queue_item_id(id)) return core::fail("invalid queue item id '" + id + "'", core::ErrorKind::invalid);
  core::WorkspaceManager store(*context.state.pool);
  QV_TRY(auto item, store.queue_get(id));
  if (!item) return core::fail("queue item not found", core::ErrorKind::not_found);
  if (item->status != "queued") return core::fail("this prompt was already launched");
  QV_TRY(LaunchTarget target, find_launch_target(*context.state.panes, pane_id));

  QV_TRY(auto staged, stage_item_images(context.state.queue_images, id, image_names_of(item->image_paths), target.cwd));
  return answer_from_blocking_pool([pool = context.state.pool, id, pane_id, target = std::move(target),
                                    typed = launch_input(staged, item->text)] {
    return type_and_mark_launched(*pool, id, pane_id, target, typed);
  });
}

}  // namespace desktop
