/*
 * Resolves a program name to a path by testing candidates in order and returning the first
 * executable file, or nothing.
 */
#include "core/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace core {

bool is_executable_file(const std::string& file) {
  // Folders usually carry execute permission too, so the S_ISREG test is what keeps them out.
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

std::optional<std::string> find_program(std::string_view name, std::span<const std::string> extra_dirs,
                                        std::optional<std::string_view> path) {
  if (name.empty()) return std::nullopt;
  // Returned without checking that the file exists.
  if (name.find('/') != std::string_view::npos) return std::string(name);
  std::string_view search = path ? *path : std::string_view(std::getenv("PATH") ? std::getenv("PATH") : "");
  std::size_t start = 0;
  // For "/a:/b" start goes 0, 3, 6; 6 exceeds the length 5 and ends the loop, after the last entry
  // has been tried.
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string_view::npos) end = search.size();
    std::string_view dir = search.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (is_executable_file(candidate)) return candidate;
  }
  for (const auto& dir : extra_dirs) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + std::string(name);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace core
