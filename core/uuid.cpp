/*
 * Formats random bytes from libuuid as text.
 */
#include "core/uuid.h"

#include <uuid/uuid.h>

namespace core {

std::string new_uuid_v4() {
  uuid_t bytes;
  uuid_generate_random(bytes);
  // 36 characters plus the terminating NUL.
  char text[37];
  uuid_unparse_lower(bytes, text);
  return std::string(text);
}

}  // namespace core
