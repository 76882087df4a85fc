/*
 * Turns compile definitions into the application configuration. Host settings are split and
 * checked first, then joined into the content security policy, so a malformed host fails the build
 * of the configuration before any policy text exists. The update address is checked and trimmed
 * separately before the manifest path is added.
 */
#include "platform/shell/config.h"

#include <sstream>

namespace platform {
namespace {

// The build settings arrive as compile definitions; see platform/CMakeLists.txt.
std::vector<std::string> split_list(std::string_view text) {
  // Empty items are dropped: "a,,b" gives "a" and "b". An item reaching the end of the text sets
  // `start` to size + 1, which ends the loop.
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) items.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// Spaces, semicolons, slashes and wildcards are refused, since in a policy they would separate
// sources, end a directive or widen a host.
bool plain_host(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string content_security_policy(const PolicyHosts& hosts) {
  std::ostringstream connect;
  // A "*." source matches subdomains but not the bare domain itself.
  connect << "'self' https://" << hosts.github_api << " https://" << hosts.github_web << " https://*."
          << hosts.identity_domain << " wss://*." << hosts.identity_domain << " https://" << hosts.companion_host;
  for (const std::string& domain : hosts.realtime_domains) connect << " https://*." << domain << " wss://*." << domain;
  connect << " https://" << hosts.product_host;
  // The space is added only with a value, so an empty setting leaves connect-src unchanged.
  if (!hosts.loopback_sources.empty()) connect << " " << hosts.loopback_sources;
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' https: data:; "
         "connect-src " + connect.str() + "; font-src 'self' data:";
}

core::Result<AppConfig> build_app_config() {
  PolicyHosts hosts{QUORVANE_GITHUB_API_HOST, QUORVANE_GITHUB_WEB_HOST, QUORVANE_IDENTITY_DOMAIN,
                    QUORVANE_COMPANION_HOST,  split_list(QUORVANE_REALTIME_DOMAINS), QUORVANE_PRODUCT_HOST,
                    QUORVANE_LOOPBACK_SOURCES};
  std::vector<std::string> all = hosts.realtime_domains;
  // Gathers the single hosts beside the realtime list so that one loop checks them alike; an empty
  // single host fails there.
  all.insert(all.end(), {hosts.github_api, hosts.github_web, hosts.identity_domain, hosts.companion_host,
                         hosts.product_host});
  for (const std::string& host : all) {
    if (!plain_host(host)) return core::fail("the build setting host \"" + host + "\" is not a host name");
  }
  std::string update_base = QUORVANE_UPDATE_BASE_URL;
  if (!update_base.starts_with("https://") && !update_base.starts_with("http://127.0.0.1")) {
    return core::fail("the update server's base address must be https: " + update_base);
  }
  while (update_base.ends_with('/')) update_base.pop_back();

  AppConfig config;
  config.product_name = "Quorvane";
  config.version = QUORVANE_VERSION;
  config.identifier = QUORVANE_IDENTIFIER;
  config.description = "Quorvane Code \xe2\x80\x94 multi-agent cockpit";
  config.windows.push_back(WindowConfig{"main", "index.html", "Quorvane", 1280, 800, 880, 560, 0x071122});
  config.content_security_policy = content_security_policy(hosts);
  config.updater = UpdaterConfig{update_base + "/updates/latest.json", QUORVANE_UPDATER_PUBKEY};
  return config;
}

}  // namespace platform
