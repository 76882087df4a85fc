// The signed self-updater: asks the update server for a newer release, downloads its archive, checks the
// archive's minisign signature against the build's public key and installs it over the running program's
// files. Restarting afterwards is the shell's process-restart operation, not this library's.
//
// Free of GTK: the shell's page operations (check, download, install, download and install) call these
// functions from a worker thread; every one of them blocks on the network or the disk.
//
// Wire format. The manifest is GET <base_url>/updates/latest.json:
//   204                      no update offered
//   200 + JSON object        {"version": "0.8.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//                             "platforms": {"linux-x86_64": {"url": "...", "signature": "..."}}}
//                            or "url" and "signature" at the top level instead of "platforms"
//   anything else            the check fails
// `signature` is the Base64 text of a whole minisign signature file (as `minisign -S` writes it) made over
// the archive's bytes. The archive is a gzip-compressed tar of the program's files, each a regular file
// at the top level of the archive ("quorvane-desktop", "quorvane-mcp", ...); installing replaces the file
// of the same name in the install folder.
//
// Thread-safety: all functions are stateless and may run concurrently; two installs into one folder at
// the same moment leave every file whole, though not necessarily all from the same release.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace platform::updater {

inline constexpr char kManifestPath[] = "/updates/latest.json";
// The key under which a manifest's "platforms" object lists this build's archive.
inline constexpr char kPlatformName[] = "linux-x86_64";

struct Settings {
  std::string base_url;          // the update server, without a trailing "/"; the manifest is base_url + kManifestPath
  std::string public_key;        // Base64 of the minisign public key file (152 characters)
  std::string current_version;   // the running version, a semantic version ("0.7.11")
  std::string platform = kPlatformName;
  std::filesystem::path install_dir;  // the folder holding the running program's files
  // Limits of one request; tests shorten them.
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds manifest_timeout{30'000};
  // A download fails when no byte arrives for this long (a slow but moving download goes on).
  std::chrono::milliseconds stall_timeout{60'000};
};

// The settings this program was built with: the update server and public key from the build's cache
// settings (QUORVANE_UPDATE_BASE_URL, QUORVANE_UPDATER_PUBKEY), the project version, and the folder of
// the running executable.
Settings build_settings();

// A release the server offers that is newer than the running version.
struct Update {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as the manifest gives it (RFC 3339)
  std::string url;                      // of this platform's archive
  std::string signature;                // Base64 of the minisign signature file
};

// Called for every piece of the archive as it arrives: the piece's length and, when the server sent
// one, the archive's total length.
using ProgressCallback = std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> content_length)>;

// An archive whose signature has been verified against the build's key. Only `download` makes one, so
// `install` cannot be handed bytes that were never checked.
class VerifiedArchive {
 public:
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  const std::string& version() const { return version_; }

 private:
  friend core::Result<VerifiedArchive> download(const Settings&, const Update&, const ProgressCallback&);
  friend core::Result<VerifiedArchive> verify_archive(const Settings&, const Update&, std::vector<std::uint8_t>);
  VerifiedArchive(std::vector<std::uint8_t> bytes, std::string version)
      : bytes_(std::move(bytes)), version_(std::move(version)) {}

  std::vector<std::uint8_t> bytes_;
  std::string version_;
};

// Asks the server for its newest release. None when the server answers 204 or its version is not newer
// than the running one. Fails on any other status, a transport error, a manifest that does not parse,
// lacks a semantic `version`, or has no url and signature for the running platform.
core::Result<std::optional<Update>> check(const Settings& settings);

// Downloads the update's archive (streamed, reporting progress) and verifies its signature. Fails on a
// transport error, a status other than 200, a signature that is malformed, made by another key or not
// matching the bytes (a truncated download never matches).
core::Result<VerifiedArchive> download(const Settings& settings, const Update& update,
                                       const ProgressCallback& on_progress = {});

// Checks already downloaded bytes against the update's signature; what `download` does after the
// transfer.
core::Result<VerifiedArchive> verify_archive(const Settings& settings, const Update& update,
                                             std::vector<std::uint8_t> bytes);

// Replaces the program's files in settings.install_dir with the archive's. Every file is unpacked
// beside its target under a temporary name and flushed to disk before any target is replaced, then each
// is renamed over its target; an archive that cannot be read whole (damaged, truncated, holding anything
// but plain top-level files) fails before any target changes and leaves no temporary file behind.
core::Result<void> install(const Settings& settings, const VerifiedArchive& archive);

// download, then install.
core::Result<void> download_and_install(const Settings& settings, const Update& update,
                                        const ProgressCallback& on_progress = {});

}  // namespace platform::updater
