/*
 * Reads environment variables and creates folders, reporting problems as return values.
 */
#include "pty/container_env.h"

#include <cstdlib>

namespace pty::container {
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !core::is_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_env() { return env_text("HOME"); }

core::Result<> create_folders(const std::filesystem::path& folder) {
  // With an error code nothing is thrown for a file system failure, and a folder that already
  // exists is not an error.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return core::fail("could not create " + display_path(folder) + ": " + error.message());
  return {};
}

}  // namespace pty::container
