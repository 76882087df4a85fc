// The log target of dictation.
#pragma once

#include "core/log.h"

namespace voice {

inline spdlog::logger& log() { return core::log("quorvane_desktop_lib::voice"); }

}  // namespace voice
