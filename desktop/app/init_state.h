// Building AppState: the data directory and the image folder on disk, the open and migrated store, the
// empty pane registry and the idle voice state. Run once by the setup step before any command is served.
#pragma once

#include <filesystem>
#include <memory>

#include "core/result.h"
#include "desktop/app/app_state.h"

namespace desktop {

// Builds the state in the resolved data directory. The first failure is returned (folders already
// created stay on disk); the setup step ends the program with it.
core::Result<std::shared_ptr<AppState>> init_state();

// The same, in the given data directory.
core::Result<std::shared_ptr<AppState>> init_state_in(const std::filesystem::path& data_directory);

}  // namespace desktop
