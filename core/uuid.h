// Random identifiers for store rows.
#pragma once

#include <string>

namespace core {

// A new version-4 (random) UUID in lower-case hyphenated form, e.g. "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
std::string new_uuid_v4();

}  // namespace core
