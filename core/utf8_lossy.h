// Text from the outside world (sockets, file names, terminal output, stored rows) made safe to carry as
// JSON text: valid UTF-8 passes unchanged, every maximal invalid byte sequence becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace core {

std::string utf8_lossy(std::string_view bytes);

// True when the bytes are valid UTF-8 as they stand.
bool is_utf8(std::string_view bytes);

}  // namespace core
