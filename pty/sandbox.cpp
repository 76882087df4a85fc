#include "pty/sandbox.h"

#include <sys/stat.h>

#include <system_error>

#include "core/log.h"

namespace pty::sandbox {
namespace {

std::string without_trailing_slashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// True when `path` lies strictly inside `folder`, comparing whole components.
bool strictly_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.lexically_normal(), f = folder.lexically_normal();
  auto pi = p.begin(), fi = f.begin();
  for (; fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // the empty last component of a trailing slash
    if (pi == p.end() || *pi != *fi) return false;
  }
  for (; pi != p.end(); ++pi) {
    if (!pi->empty()) return true;
  }
  return false;
}

}  // namespace

// The stores of every agent platform, with the Linux places of the keychain, the browsers' profiles
// and the recent-files list in place of their macOS folders.
const std::vector<std::string_view> kDeniedStores = {
    ".ssh",          ".aws",
    ".gnupg",        ".kube",
    ".docker",       ".config/gcloud",
    ".config/gh",    ".config/quorvane",
    ".netrc",        ".npmrc",
    ".pypirc",       ".git-credentials",
    ".quorvane",     ".local/share/keyrings",
    ".mozilla",      ".config/google-chrome",
    ".config/chromium", ".local/share/recently-used.xbel",
};

bool available(const std::string& tool) {
  struct stat info {};
  return ::stat(tool.c_str(), &info) == 0;
}

std::vector<std::string> build_arguments(const std::string& home, const std::optional<std::filesystem::path>& cwd) {
  std::vector<std::string> args = {"--dev-bind", "/", "/"};
  const std::string home_root = without_trailing_slashes(home);
  if (home_root.empty() || !is_directory(home_root)) return args;

  args.insert(args.end(), {"--ro-bind", home_root, home_root});
  // Writable again inside the read-only home: the working directory (as given and as resolved) and a
  // temporary folder that happens to live there. Temporary folders outside home are writable anyway.
  std::vector<std::filesystem::path> writable;
  if (cwd) {
    writable.push_back(*cwd);
    std::error_code error;
    auto canonical = std::filesystem::canonical(*cwd, error);
    if (!error && canonical != *cwd) writable.push_back(canonical);
  }
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') writable.emplace_back(tmpdir);
  for (const auto& folder : writable) {
    if (strictly_inside(folder, home_root) && is_directory(folder.string())) {
      args.insert(args.end(), {"--bind", folder.string(), folder.string()});
    }
  }
  // Last, so that a store inside the working directory stays hidden too.
  for (std::string_view entry : kDeniedStores) {
    std::string store = home_root + "/" + std::string(entry);
    if (!exists(store)) continue;
    if (is_directory(store)) {
      args.insert(args.end(), {"--tmpfs", store, "--remount-ro", store});
    } else {
      args.insert(args.end(), {"--ro-bind", "/dev/null", store});
    }
  }
  return args;
}

core::Result<SpawnedPty> spawn_sandboxed(const PaneLaunch& launch, const std::string& tool) {
  if (!available(tool)) {
    core::log("quorvane_pty::sandbox").warn("sandbox requested but {} not found; spawning unconfined", tool);
    return spawn_impl(launch, Confinement::sandbox_missing, tool);
  }
  return spawn_impl(launch, Confinement::sandboxed, tool);
}

}  // namespace pty::sandbox
