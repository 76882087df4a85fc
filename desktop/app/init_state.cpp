/*
 * Prepares the data directory and builds AppState on top of it. The folders come first because the
 * store file lies inside the data directory, and the state object is made only once each step that
 * can fail has passed, so a caller gets a complete state or an error.
 */
#include "desktop/app/init_state.h"

#include <string_view>
#include <system_error>

#include "core/store.h"
#include "desktop/app/data_dir.h"
#include "desktop/panes/pane_registry.h"
#include "desktop/voice/voice_state.h"

namespace desktop {

namespace {

constexpr std::string_view kStoreFile = "quorvane.db";
constexpr std::string_view kQueueImagesFolder = "queue-images";

// Makes missing parent folders too, and a folder that already exists is no error, so later starts
// pass through here unchanged.
core::Result<> create_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return core::fail(error.message());
  return {};
}

}  // namespace

core::Result<std::shared_ptr<AppState>> init_state_in(const std::filesystem::path& data_directory) {
  QV_TRY_VOID(create_folder(data_directory));
  const auto store_file = data_directory / kStoreFile;
  const auto queue_images = data_directory / kQueueImagesFolder;
  QV_TRY_VOID(create_folder(queue_images));
  QV_TRY(std::shared_ptr<core::StorePool> pool, core::db::init_pool(store_file));

  auto state = std::make_shared<AppState>();
  state->pool = std::move(pool);
  state->panes = std::make_shared<PaneRegistry>();
  state->voice = std::make_shared<VoiceState>();
  state->queue_images = queue_images;
  return state;
}

core::Result<std::shared_ptr<AppState>> init_state() { return init_state_in(data_dir()); }

}  // namespace desktop
