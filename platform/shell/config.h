// The application configuration compiled into the program: identity, the one window declared up front,
// the content security policy of every page, the self-updater's settings and which window may call which
// shell operation. Fixed at build time (hosts and keys are CMake cache variables); nothing overrides it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace platform {

struct WindowConfig {
  std::string label;
  std::string page;   // path inside the embedded interface files
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::uint32_t background_rgb = 0;  // 0xRRGGBB, opaque
};

struct UpdaterConfig {
  std::string endpoint;     // the release manifest's URL
  std::string public_key;   // Base64 of the whole minisign key file
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  UpdaterConfig updater;
};

// The hosts the interface talks to; each becomes part of connect-src.
struct PolicyHosts {
  std::string github_api;                   // "api.github.com"
  std::string github_web;                   // "github.com"
  std::string identity_domain;              // every subdomain, https and wss
  std::string companion_host;               // the realtime-token companion service
  std::vector<std::string> realtime_domains;  // every subdomain of each, https and wss
  std::string product_host;                 // website and update host
  std::string loopback_sources;             // empty, or the local stand-ins of test and trial builds
};

std::string content_security_policy(const PolicyHosts& hosts);

// Builds the configuration from the build's settings; fails when a setting is malformed.
core::Result<AppConfig> build_app_config();

}  // namespace platform
