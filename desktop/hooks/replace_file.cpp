#include "desktop/hooks/replace_file.h"

#include "core/atomic_file.h"

namespace desktop::hooks {

std::filesystem::path write_target(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path target = path;
  // A bounded walk: a link loop ends at the last link, whose write then fails with the system's text.
  for (int hop = 0; hop < 40 && std::filesystem::is_symlink(target, error); ++hop) {
    auto next = std::filesystem::read_symlink(target, error);
    if (error) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

core::Result<void> replace_file(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path target = write_target(path);
  std::error_code error;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), error);
  if (error) return core::fail("failed to create " + target.parent_path().string() + ": " + error.message());
  return core::write_file_atomically(target, content, 0644, core::ExistingMode::keep);
}

}  // namespace desktop::hooks
