// The store's notion of "now": whole Unix seconds, as every time column holds.
#pragma once

#include <chrono>
#include <cstdint>

namespace core {

inline std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace core
