// Launching a queued prompt into a live pane.
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>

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
  std::shared_lock lock(registry.lock);
  const auto found = registry.panes.find(pane_id);
  if (found == registry.panes.end()) return core::fail("pane not found \u2014 it may have been closed");
  const PaneEntry& entry = *found->second;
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

core::Result<> type_into(CommandContext& context, const pty::PtyHandle& pty, const std::string& typed) {
  try {
    return context.runtime.run_blocking([pty, typed] {
      return pty.send_input(std::span(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()));
    });
  } catch (const std::exception& fault) {
    return core::fail(std::string("pane write task failed: ") + fault.what());
  }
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

CommandResult queue_launch(CommandContext& context, std::string id, std::string pane_id) {
  if (!is_queue_item_id(id)) return core::fail("invalid queue item id '" + id + "'");
  core::WorkspaceManager store(*context.state.pool);
  QV_TRY(auto item, store.queue_get(id));
  if (!item) return core::fail("queue item not found");
  if (item->status != "queued") return core::fail("this prompt was already launched");
  QV_TRY(LaunchTarget target, find_launch_target(*context.state.panes, pane_id));

  QV_TRY(auto staged, stage_item_images(context.state.queue_images, id, image_names_of(item->image_paths), target.cwd));
  const std::string typed = launch_input(staged, item->text);
  QV_TRY_VOID(type_into(context, target.pty, typed));

  QV_TRY(std::string label, target_label(store, target));
  QV_TRY_VOID(store.queue_mark_launched(id, target.workspace_id, pane_id, label, core::unix_seconds_now()));
  QV_TRY(auto row, store.queue_get(id));
  if (!row) return core::fail("queue item vanished right after launch");
  nlohmann::ordered_json answer;
  answer["row"] = core::to_json(*row);
  answer["typed"] = core::json_text(typed);
  return Json(answer);
}

}  // namespace desktop
