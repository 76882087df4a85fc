#include "pty/sandbox.h"

#include <sys/stat.h>

#include <system_error>

#include "core/log.h"
#include "pty/container_args.h"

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

// Keeps a sandboxed agent from planting what git later runs outside the sandbox: the hooks folder and the
// configuration (hooks paths, fsmonitor and filter commands) of the working directory's repository and of
// a linked worktree's main repository are read-only, and so is a worktree's `.git` pointer file. The git
// folder is mounted onto itself so it cannot be renamed away and replaced; commits still work.
void add_git_guards(std::vector<std::string>& args, const std::filesystem::path& cwd) {
  auto read_only = [&](const std::string& path) { args.insert(args.end(), {"--ro-bind", path, path}); };
  auto guard_git_folder = [&](const std::filesystem::path& git_folder) {
    const std::string folder = git_folder.string();
    if (!is_directory(folder)) return;
    args.insert(args.end(), {"--bind", folder, folder});
    // A missing hooks folder is made first: the agent could otherwise create one.
    const std::string hooks = (git_folder / "hooks").string();
    if (!exists(hooks)) ::mkdir(hooks.c_str(), 0755);
    if (is_directory(hooks)) read_only(hooks);
    const std::string config = (git_folder / "config").string();
    if (exists(config)) read_only(config);
  };
  const auto dot_git = cwd / ".git";
  guard_git_folder(dot_git);
  struct stat info {};
  if (::lstat(dot_git.c_str(), &info) == 0 && S_ISREG(info.st_mode)) read_only(dot_git.string());
  if (auto main = container::worktree_main_repo(cwd)) guard_git_folder(*main / ".git");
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
  if (home_root.empty() || !is_directory(home_root)) {
    if (cwd) add_git_guards(args, *cwd);
    return args;
  }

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
  if (cwd) add_git_guards(args, *cwd);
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
