/*
 * Checks for a newer release, fetches its archive into memory, verifies the signature and hands
 * the bytes to the installer. An Update returned by check carries the URL and signature that
 * download needs. The bytes then pass through verify_archive, whose VerifiedArchive is what
 * install accepts. Nothing is kept between calls: settings and results travel as arguments, and
 * each failed step returns its error before the next one starts.
 */
#include "platform/updater/updater.h"

#include <system_error>

#include "core/http.h"
#include "platform/updater/updater_install.h"
#include "platform/updater/updater_manifest.h"
#include "platform/updater/updater_minisign.h"
#include "platform/updater/updater_version.h"

namespace platform::updater {
namespace {

std::string status_message(long status) { return "the update server answered status " + std::to_string(status); }

// A manifest is a few hundred bytes of JSON.
constexpr std::uint64_t kManifestSizeLimit = 1 << 20;
// The archive is held in memory for its signature check; this is several times the program's files.
constexpr std::uint64_t kArchiveSizeLimit = std::uint64_t{512} << 20;

// Releases may be served from elsewhere (a download host behind a redirect), so redirects are followed.
core::http::Request update_request(const Settings& settings, std::string url) {
  core::http::Request request;
  request.url = std::move(url);
  request.redirects = core::http::Redirects::follow;
  request.connect_timeout = settings.connect_timeout;
  request.server_name = "the update server";
  request.user_agent = "quorvane-desktop-updater";
  return request;
}

}  // namespace

Settings build_settings() {
  Settings settings;
  settings.base_url = QUORVANE_UPDATE_BASE_URL;
  settings.public_key = QUORVANE_UPDATER_PUBKEY;
  settings.current_version = QUORVANE_VERSION;
  std::error_code error;
  // The link names the running executable, so its parent is the folder to update. If it cannot be
  // read, install_dir stays empty and install refuses to run, while check and download still work.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) settings.install_dir = executable.parent_path();
  return settings;
}

core::Result<std::optional<Update>> check(const Settings& settings) {
  // Parsed before the request, so an unreadable running version fails without any network traffic.
  QV_TRY(auto running, parse_version(settings.current_version));
  auto request = update_request(settings, settings.base_url + kManifestPath);
  request.deadline = settings.manifest_timeout;
  request.max_body_bytes = kManifestSizeLimit;
  QV_TRY(auto answer, core::http::send(request));
  if (answer.status == 204) return std::nullopt;
  if (answer.status != 200) return core::fail(status_message(answer.status));

  QV_TRY(auto release, parse_manifest(answer.body, settings.platform));
  // Not wrapped in QV_TRY, so that the error can say it was the manifest's version that failed to
  // parse, not the running one.
  auto offered = parse_version(release.version);
  if (!offered) return core::fail("the update manifest's version is " + offered.error().message);
  // Strictly newer, compared by number and not as text: with 0.7.11 running, 0.8.0 is offered,
  // while 0.7.11 and 0.7.9 give none.
  if (!(*offered > running)) return std::nullopt;
  return Update{release.version, settings.current_version, release.notes, release.pub_date, release.url,
                release.signature};
}

core::Result<VerifiedArchive> verify_archive(const Settings& settings, const Update& update,
                                             std::vector<std::uint8_t> bytes) {
  if (settings.public_key.empty()) return core::fail("this build has no updater public key");
  QV_TRY(auto key, parse_public_key(settings.public_key));
  QV_TRY(auto signature, parse_signature(update.signature));
  // Must come before the move below, which empties `bytes`.
  QV_TRY_VOID(verify_signature(key, signature, bytes));
  return VerifiedArchive(std::move(bytes), update.version);
}

core::Result<VerifiedArchive> download(const Settings& settings, const Update& update,
                                       const ProgressCallback& on_progress) {
  auto request = update_request(settings, update.url);
  request.deadline = std::nullopt;  // a slow but moving download goes on; a stalled one fails
  request.stall_timeout = settings.stall_timeout;
  request.max_body_bytes = kArchiveSizeLimit;
  std::vector<std::uint8_t> bytes;
  auto collect = [&](std::span<const std::uint8_t> piece, const core::http::Progress& progress) -> core::Result<void> {
    // Reserves once, on the first piece, to avoid repeated regrowth. The announced length comes
    // from the server, so one above 512 MiB (536,870,912 bytes) reserves nothing.
    if (bytes.empty() && progress.total && *progress.total <= kArchiveSizeLimit) bytes.reserve(*progress.total);
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    // Passes this piece's length, not a running sum; a caller showing progress adds the pieces up.
    // The test is needed because calling an empty std::function throws.
    if (on_progress) on_progress(piece.size(), progress.total);
    return {};
  };
  QV_TRY(auto answer, core::http::download(request, collect));
  if (answer.status != 200) return core::fail(status_message(answer.status));
  return verify_archive(settings, update, std::move(bytes));
}

core::Result<void> install(const Settings& settings, const VerifiedArchive& archive) {
  if (settings.install_dir.empty()) return core::fail("the program's folder is unknown");
  return install_archive(archive.bytes(), settings.install_dir);
}

core::Result<void> download_and_install(const Settings& settings, const Update& update,
                                        const ProgressCallback& on_progress) {
  QV_TRY(auto archive, download(settings, update, on_progress));
  return install(settings, archive);
}

}  // namespace platform::updater
