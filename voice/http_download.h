// The HTTP side of a model download: one GET through libcurl with resume, redirects checked hop by hop,
// a stall limit and the body streamed to the caller. Kept private to dictation until the project has a
// shared HTTP client.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"

namespace voice {

struct DownloadLimits {
  std::chrono::seconds stall{30};                 // fail when slower than `slow_bytes_per_sec` for this long
  std::uint64_t slow_bytes_per_sec = 1024;
  std::chrono::milliseconds connect{15'000};
  int max_redirects = 10;
};

struct DownloadResponse {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // of this response's body
  bool resumed = false;                         // the server answered the range (206)
};

// Called with the final response's status before its body; returning false stops the transfer.
using ResponseStart = std::function<bool(const DownloadResponse&)>;
using BodyPiece = std::function<bool(std::span<const char> piece)>;

// GETs `url`, asking for the bytes from `resume_from` on when it is not 0. Redirects are followed only
// to https, or, when `url` itself is on the loopback interface, to the same loopback host.
core::Result<DownloadResponse> http_download(const std::string& url, std::uint64_t resume_from,
                                             const DownloadLimits& limits, const ResponseStart& on_start,
                                             const BodyPiece& on_piece);

}  // namespace voice
