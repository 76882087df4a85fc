// AppState: the one shared state object of the back end, built once by the setup step before the first
// command is served and handed to every command. Nothing in it is replaced after construction; each field
// carries its own locking.
#pragma once

#include <filesystem>
#include <memory>

namespace core {
class StorePool;
}

namespace desktop {

struct PaneRegistry;
struct VoiceState;

struct AppState {
  std::shared_ptr<core::StorePool> pool;   // the local store's connection pool
  std::shared_ptr<PaneRegistry> panes;     // live panes by id
  std::shared_ptr<VoiceState> voice;       // dictation state
  std::filesystem::path queue_images;      // "queue-images" in the data directory
};

}  // namespace desktop
