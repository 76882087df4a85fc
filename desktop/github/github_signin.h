// Sign-in by GitHub's device flow: ask for a device code, then poll the token endpoint until the user has
// approved in the browser and store the token with `write_token`. Requests are URL-encoded form posts
// without any Authorization header.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/github/github_client.h"

namespace github {

struct DeviceFlowStart {
  std::string user_code;
  std::string verification_uri;  // always on the GitHub web host; else its "/activate" page
  std::string device_code;
  std::uint64_t interval = 5;
  std::uint64_t expires_in = 900;
};

Json to_json(const DeviceFlowStart& start);

core::Result<DeviceFlowStart> oauth_device_start(const std::string& client_id);
// Blocks until the user approves, GitHub refuses, the 900-second limit passes or `disconnect` runs. Waits
// at least one second between requests.
core::Result<void> oauth_device_poll(const std::string& client_id, const std::string& device_code,
                                     std::uint64_t interval);

}  // namespace github
