// Downloading the selected speech model into ~/.quorvane/whisper-models. The body streams into
// "<model>.part", which a later download resumes; the model file appears only by the final rename, after
// its length and SHA-1 were checked and it reached the disk, so a half-downloaded model is never seen.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"
#include "voice/catalogue.h"

namespace voice {

struct DownloadLimits {
  std::chrono::seconds stall{30};  // fail when slower than `slow_bytes_per_sec` for this long
  std::uint64_t slow_bytes_per_sec = 1024;
  std::chrono::milliseconds connect{15'000};
  int max_redirects = 10;
};

struct DownloadProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;  // 0 when the server sent no length
};

struct DownloadOptions {
  ModelSource source = default_model_source();
  DownloadLimits limits;
  // At most one progress report per interval (and always the last): one per chunk would be tens of
  // thousands of events for the largest model.
  std::chrono::milliseconds progress_interval{100};
};

// The public repository, or the mirror QUORVANE_VOICE_MODEL_HUB names (a folder address ending in
// "/resolve/main/"). A mirror serves the same files, so the published digests still apply; entries of
// QUORVANE_VOICE_MODEL_SHA1 ("tiny.en=<hex>,base.en=<hex>") replace them one by one.
DownloadOptions download_options_from_environment();

// Downloads the model selected when it starts. Only one download runs at a time; another call meanwhile
// fails at once.
core::Result<void> download_model(const DownloadOptions& options,
                                  const std::function<void(const DownloadProgress&)>& on_progress);

// "404 Not Found" and the like.
std::string status_with_reason(long status);

}  // namespace voice
