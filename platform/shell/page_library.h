// The script the shell injects into its pages (page_library.js, embedded at build time).
#pragma once

#include <string_view>

namespace platform {

extern const std::string_view kPageLibrary;

}  // namespace platform
