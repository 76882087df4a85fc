// The updater's HTTP client: one GET through libcurl, with redirects (HTTP and HTTPS only), time limits
// and the body streamed to the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"

namespace platform::updater {

struct TransferLimits {
  std::chrono::milliseconds connect_timeout{15'000};
  std::optional<std::chrono::milliseconds> total_timeout;  // none: no limit on the whole transfer
  std::optional<std::chrono::milliseconds> stall_timeout;  // none: no limit on a pause between bytes
};

// Receives the body of a 200 answer piece by piece, with the total length when the server sent one.
using BodySink = std::function<void(std::span<const std::uint8_t> piece, std::optional<std::uint64_t> total)>;

struct HttpAnswer {
  long status = 0;
  std::string body;  // the body of any answer that is not 200 (for 200 it went to the sink)
};

// Fails with a readable message on a transport error (unreachable server, time limit, a body cut short).
core::Result<HttpAnswer> http_get(const std::string& url, const TransferLimits& limits, const BodySink& sink);

}  // namespace platform::updater
