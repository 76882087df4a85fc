/*
 * Turns the server's JSON into a Release for one platform. The version is required, notes and
 * pub_date may be absent, and url and signature come from a single entry, so an address is never
 * paired with another entry's signature.
 */
#include "platform/updater/updater_manifest.h"

#include <nlohmann/json.hpp>

namespace platform::updater {
namespace {

using Json = nlohmann::json;

// A missing key and a value of another type look the same to the caller: "version": 8 is reported
// as no version.
std::optional<std::string> optional_text(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

core::Result<Release> parse_manifest(std::string_view body, std::string_view platform) {
  // With exceptions off, a syntax error yields a discarded value, which has to be tested before
  // any other use.
  Json manifest = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (manifest.is_discarded()) return core::fail("the update manifest is not valid JSON");
  if (!manifest.is_object()) return core::fail("the update manifest is not a JSON object");

  Release release;
  auto version = optional_text(manifest, "version");
  if (!version) return core::fail("the update manifest has no version");
  release.version = *version;
  release.notes = optional_text(manifest, "notes");
  release.pub_date = optional_text(manifest, "pub_date");

  const Json* entry = &manifest;
  // Once "platforms" exists, a top-level url and signature are ignored, even if the platform is
  // not listed.
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object()) return core::fail("the update manifest's platforms is not an object");
    auto found = platforms->find(platform);
    if (found == platforms->end() || !found->is_object()) {
      return core::fail("the update manifest lists no archive for " + std::string(platform));
    }
    entry = &*found;
  }
  auto url = optional_text(*entry, "url");
  auto signature = optional_text(*entry, "signature");
  if (!url || !signature) {
    return core::fail("the update manifest lists no archive for " + std::string(platform));
  }
  release.url = *url;
  release.signature = *signature;
  return release;
}

}  // namespace platform::updater
