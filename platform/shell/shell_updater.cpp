// The updater's page operations: check, download, install, download and install. Each runs on a
// thread of its own because every step blocks on the network or the disk; the answer and the progress
// events reach the page through the thread-safe responder and emit.
#include <mutex>
#include <thread>

#include "core/log.h"
#include "platform/shell/shell_internal.h"
#include "platform/updater/updater.h"

namespace platform::detail {
namespace {

// What the page has been offered and has downloaded so far; one update at a time.
struct UpdaterState {
  std::mutex mutex;
  std::optional<updater::Update> offered;             // guarded by mutex
  std::optional<updater::VerifiedArchive> downloaded;  // guarded by mutex
};

UpdaterState& state() {
  static UpdaterState instance;
  return instance;
}

Json offer_json(const updater::Update& update) {
  return Json{{"version", update.version},
              {"current_version", update.current_version},
              {"notes", update.notes ? Json(*update.notes) : Json()},
              {"pub_date", update.pub_date ? Json(*update.pub_date) : Json()}};
}

updater::ProgressCallback progress_events(const std::shared_ptr<Shell>& shell) {
  auto downloaded = std::make_shared<std::uint64_t>(0);
  return [shell, downloaded](std::uint64_t chunk, std::optional<std::uint64_t> total) {
    *downloaded += chunk;
    shell->emit("updater://progress", Json{{"downloaded", *downloaded}, {"total", total ? Json(*total) : Json()}});
  };
}

core::Result<void> download_offered(const std::shared_ptr<Shell>& shell, const updater::Settings& settings) {
  std::optional<updater::Update> offered;
  {
    std::lock_guard guard(state().mutex);
    offered = state().offered;
  }
  if (!offered) return core::fail("no update has been offered: check for one first");
  QV_TRY(auto archive, updater::download(settings, *offered, progress_events(shell)));
  std::lock_guard guard(state().mutex);
  state().downloaded = std::move(archive);
  return {};
}

core::Result<void> install_downloaded(const updater::Settings& settings) {
  std::lock_guard guard(state().mutex);
  if (!state().downloaded) return core::fail("no update has been downloaded");
  return updater::install(settings, *state().downloaded);
}

void run(const std::shared_ptr<Shell>& shell, const std::string& operation, const std::shared_ptr<Responder>& responder) {
  updater::Settings settings = updater::build_settings();
  auto answer = [&](const core::Result<void>& done) {
    if (done) responder->resolve(nullptr);
    else responder->reject(done.error().message);
  };
  if (operation == "updater|check") {
    auto checked = updater::check(settings);
    if (!checked) return responder->reject(checked.error().message);
    std::lock_guard guard(state().mutex);
    state().offered = *checked;
    state().downloaded.reset();
    return responder->resolve(*checked ? offer_json(**checked) : Json());
  }
  if (operation == "updater|download") return answer(download_offered(shell, settings));
  if (operation == "updater|install") return answer(install_downloaded(settings));
  if (operation == "updater|download_and_install") {
    auto downloaded = download_offered(shell, settings);
    return answer(downloaded ? install_downloaded(settings) : downloaded);
  }
  responder->reject("unknown shell operation " + operation);
}

}  // namespace

void serve_updater_operation(Shell& shell, const std::string& operation, const std::shared_ptr<Responder>& responder) {
  std::thread([shell = shell.shared_from_this(), operation, responder] {
    run(shell, operation, responder);
  }).detach();
}

}  // namespace platform::detail
