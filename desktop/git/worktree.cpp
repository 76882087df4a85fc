#include "desktop/git/worktree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "core/child_process.h"
#include "core/posix.h"
#include "core/utf8_lossy.h"
#include "desktop/git/git.h"
#include "desktop/git/git_text.h"

namespace worktree {
namespace {

namespace fs = std::filesystem;
using core::Fd;

// The branch trimmed of white space at both ends, the Unicode spaces at its end included.
std::string trimmed(const std::string& text) { return git::text::trim_end(std::string(git::text::trim(text))); }

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

core::Result<core::ChildOutcome> run_git(const std::string& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", folder});
  return core::run_child(args);
}

// Opens the folder `relative` below the open folder `root`, one component at a time and never through a
// symbolic link; with `create`, missing components are made.
Fd open_below(int root, std::string_view relative, bool create) {
  Fd current(::dup(root));
  for (std::string_view component : git::text::split(relative, '/')) {
    if (!current) return current;
    if (component.empty()) return Fd();
    std::string name(component);
    if (create) ::mkdirat(current.get(), name.c_str(), 0777);
    current = Fd(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

// Copies one regular file between two open folders; the destination is created exclusively, so nothing
// already there (a dangling link included) is written through or replaced. Answers the bytes copied.
std::optional<std::size_t> copy_file(int from_dir, int to_dir, const std::string& name) {
  Fd from(::openat(from_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!from || ::fstat(from.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  Fd to(::openat(to_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to) return std::nullopt;
  std::size_t copied = 0;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(from.get(), buffer, sizeof buffer);
    if (got == 0) break;
    bool failed = got < 0;
    for (ssize_t written = 0; !failed && written < got;) {
      ssize_t put = ::write(to.get(), buffer + written, static_cast<std::size_t>(got - written));
      failed = put <= 0;
      written += put;
    }
    if (failed) {
      ::unlinkat(to_dir, name.c_str(), 0);
      return std::nullopt;
    }
    copied += static_cast<std::size_t>(got);
  }
  ::fchmod(to.get(), info.st_mode & 0777);
  return copied;
}

// A carry pattern without leading "./", or none when it could reach outside the repository.
std::optional<std::string> safe_pattern(const std::string& raw) {
  std::string_view pattern = git::text::trim(raw);
  while (pattern.starts_with("./")) pattern.remove_prefix(2);
  if (pattern.empty() || pattern.starts_with('/')) return std::nullopt;
  for (auto component : git::text::split(pattern, '/')) {
    if (component == "..") return std::nullopt;
  }
  return std::string(pattern);
}

}  // namespace

fs::path base_folder(const std::optional<std::string>& base_dir) {
  if (base_dir && !git::text::trim(*base_dir).empty()) return fs::path(*base_dir);
  const char* home = std::getenv("HOME");
  std::string root = home != nullptr && core::is_utf8(home) ? home : "/tmp";
  return fs::path(root) / ".quorvane" / "worktrees";
}

std::string repository_folder_name(const std::string& repository) {
  std::string path = repository;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string name = fs::path(path).filename().string();
  if (name.empty() || name == "/" || !core::is_utf8(name)) return "repo";
  return name;
}

std::string branch_slug(const std::string& branch) {
  std::string slug;
  std::string name = trimmed(branch);
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (keep) {
      slug += static_cast<char>(c);
      continue;
    }
    slug += '-';
    // One "-" for a whole multi-byte character.
    while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
  }
  return slug;
}

fs::path free_folder(const fs::path& base, const std::string& leaf) {
  fs::path candidate = base / leaf;
  for (int n = 2; n < 100; ++n) {
    struct stat info {};
    // Anything at all, a dangling link included, takes the name: git is never asked to create through it.
    if (::lstat(candidate.c_str(), &info) != 0) return candidate;
    candidate = base / (leaf + "-" + std::to_string(n));
  }
  return candidate;
}

std::string worktree_add_error(const std::string& err) {
  std::string decoded = core::utf8_lossy(err);
  std::vector<std::string_view> kept;
  for (auto line : git::text::lines(decoded)) {
    line = git::text::trim(line);
    if (!line.empty()) kept.push_back(line);
  }
  if (kept.empty()) return "git worktree add failed";
  std::string_view chosen = kept.back();
  for (auto line : kept) {
    if (line.starts_with("fatal:") || line.starts_with("error:")) {
      chosen = line;
      break;
    }
  }
  chosen = git::text::strip_repeated(chosen, "fatal: ");
  chosen = git::text::strip_repeated(chosen, "error: ");
  return std::string(chosen);
}

core::Result<std::string> create_worktree(const std::string& repository, const std::string& branch_text,
                                          const std::optional<std::string>& base_dir,
                                          const std::optional<std::string>& base_ref, bool existing) {
  const std::string branch = trimmed(branch_text);
  bool invalid = branch.empty() || branch.starts_with('-') || branch == "@" || branch == "HEAD" || has_nul(branch) ||
                 branch.find("@{") != std::string::npos ||
                 !git::git(repository, {"check-ref-format", "--branch", branch});
  if (invalid) return core::fail("invalid branch name: '" + branch + "'");
  std::optional<std::string> base;
  if (base_ref && !trimmed(*base_ref).empty()) {
    base = trimmed(*base_ref);
    if (base->starts_with('-') || has_nul(*base)) return core::fail("invalid base ref: '" + *base + "'");
  }

  const fs::path parent = base_folder(base_dir);
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return core::fail(error.message());
  const fs::path folder = free_folder(parent, repository_folder_name(repository) + "-" + branch_slug(branch));

  std::vector<std::string> args = {"worktree", "add"};
  if (existing) {
    args.insert(args.end(), {"--", folder.string(), branch});
  } else {
    args.insert(args.end(), {"-b", branch, "--", folder.string()});
    if (base) args.push_back(*base);
  }
  QV_TRY(auto outcome, run_git(repository, args));
  if (outcome.succeeded()) return core::utf8_lossy(folder.string());
  return core::fail(worktree_add_error(outcome.err));
}

bool name_matches(const std::string& pattern, const std::string& name) {
  auto parts = git::text::split(pattern, '*');
  if (parts.size() == 1) return name == pattern;
  if (!std::string_view(name).starts_with(parts[0])) return false;
  std::string_view rest = std::string_view(name).substr(parts[0].size());
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    if (i + 1 == parts.size()) return rest.ends_with(parts[i]);
    std::size_t found = rest.find(parts[i]);
    if (found == std::string_view::npos) return false;
    rest.remove_prefix(found + parts[i].size());
  }
  return true;
}

std::size_t carry_over_files(const std::string& repository, const std::string& worktree_path,
                             const std::vector<std::string>& patterns) {
  std::size_t files = 0, bytes = 0;
  Fd source_root(::open(repository.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Fd target_root(::open(worktree_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!source_root || !target_root) return 0;
  for (const auto& raw : patterns) {
    auto pattern = safe_pattern(raw);
    if (!pattern) continue;
    std::size_t slash = pattern->rfind('/');
    std::string folder = slash == std::string::npos ? "" : pattern->substr(0, slash);
    std::string name_pattern = slash == std::string::npos ? *pattern : pattern->substr(slash + 1);

    Fd source = folder.empty() ? Fd(::dup(source_root.get())) : open_below(source_root.get(), folder, false);
    if (!source) continue;
    DIR* listing = ::fdopendir(::dup(source.get()));
    if (listing == nullptr) continue;
    Fd target;
    while (dirent* entry = ::readdir(listing)) {
      if (files >= kCarryMaxFiles || bytes >= kCarryMaxBytes) {
        ::closedir(listing);
        return files;
      }
      std::string name = entry->d_name;
      struct stat info {};
      if (::fstatat(source.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
      if (!core::is_utf8(name) || !name_matches(name_pattern, name)) continue;
      if (!target) target = folder.empty() ? Fd(::dup(target_root.get())) : open_below(target_root.get(), folder, true);
      if (!target) break;
      if (auto copied = copy_file(source.get(), target.get(), name)) {
        ++files;
        bytes += *copied;
      }
    }
    ::closedir(listing);
  }
  return files;
}

core::Result<void> checkout_in_worktree(const std::string& worktree_path, const std::string& branch_text, bool create) {
  const std::string branch = trimmed(branch_text);
  if (branch.empty() || branch.starts_with('-') || branch == "HEAD" || has_nul(branch)) {
    return core::fail("invalid branch name: '" + branch + "'");
  }
  std::vector<std::string> args = {"switch"};
  if (create) args.push_back("-c");
  args.push_back(branch);
  QV_TRY(auto outcome, run_git(worktree_path, args));
  if (outcome.succeeded()) return {};
  return core::fail(git::text::first_error_line(outcome.err, "git switch failed"));
}

core::Result<void> remove_worktree(const std::string& repository, const std::string& worktree_path,
                                   const std::string& branch, bool delete_branch) {
  if (delete_branch && !branch.empty() && (branch.starts_with('-') || branch == "HEAD" || has_nul(branch))) {
    return core::fail("invalid branch name: '" + branch + "'");
  }
  QV_TRY(auto removed, run_git(repository, {"worktree", "remove", "--", worktree_path}));
  if (!removed.succeeded()) return core::fail("git worktree remove failed");
  if (delete_branch && !branch.empty()) (void)run_git(repository, {"branch", "-D", "--", branch});
  return {};
}

}  // namespace worktree
