/*
 * Works out what a secure pane may see and do, and expresses it as docker arguments and a shell
 * script. run_args gathers the container's limits, mounts and environment in one list, asking the
 * file system which git folders and files exist so that matching mounts can be added.
 * build_pane_script then quotes that list into the last command of the script. Path checks run
 * both on the text and on resolved paths, since a symbolic link can hide where a folder really
 * lies. Optional pieces such as the git identity or the hook file are left out when their source
 * is unavailable, and the run goes ahead without them.
 */
#include "pty/container_args.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "pty/container_env.h"
#include "pty/sandbox_image.h"
#include "pty/shell_quote.h"

namespace pty::container {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNameCharacters = 24;

// The result is a view into the caller's text and must not outlive it. Text made only of blanks
// gives an empty view.
std::string_view trim(std::string_view text) {
  const char* blanks = " \t\r\n\v\f";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// The components of a path as the shell reads them: repeated and trailing "/" and "." pieces carry no
// meaning, so "/a//b/./" and "/a/b" are the same path.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  const std::string& text = path.native();
  // The root is kept as a component of its own, so "/a" and "a" differ and "/" alone gives one
  // component. A ".." piece stays as written; resolving it is left to canonical_of.
  if (!text.empty() && text.front() == '/') parts.emplace_back("/");
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    if (!piece.empty() && piece != ".") parts.push_back(std::move(piece));
    start = end + 1;
  }
  return parts;
}

// True when `outer` is `inner` or one of the folders above it, compared component by component.
bool is_same_or_above(const fs::path& outer, const fs::path& inner) {
  auto a = components(outer);
  auto b = components(inner);
  // Whole components are compared, so "/home/al" is not above "/home/alice", as a plain prefix
  // test would claim. The size test must come first: it keeps std::equal from reading past the end
  // of b.
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Resolves symbolic links and "..", which requires the path to exist; a missing or unreadable path
// gives none instead of throwing.
std::optional<fs::path> canonical_of(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  // Only a real read error counts as failure. Copying an empty file marks the string stream as
  // failed, not the input, so an empty file yields an empty string.
  if (in.bad()) return std::nullopt;
  return content.str();
}

bool is_file_at(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool is_folder_at(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

void add(std::vector<std::string>& args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more);
}

// Makes sure the host's hook event file exists, so docker mounts a file rather than creating a folder in its
// place. Failures are left to the regular-file test that follows.
std::optional<fs::path> prepared_hook_file(const std::string& home) {
  const fs::path folder = fs::path(home) / ".quorvane";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const fs::path file = folder / "hooks.jsonl";
  // Opened only to create it: without O_TRUNC, events already in the file survive each new pane.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
  if (!is_file_at(file)) return std::nullopt;
  return file;
}

// Mounts that keep a contained agent from changing how git runs on the host: a repository's `config` (hooks
// paths, fsmonitor and filter commands live there) and a linked worktree's `.git` pointer file (which names
// the git folder, and so the configuration, the host's git reads) are read-only. The git folder itself is
// mounted onto itself, read-write: a mount point cannot be renamed away and replaced by a folder of the
// agent's making.
void add_git_guard_mounts(std::vector<std::string>& args, const fs::path& cwd, const std::optional<fs::path>& main) {
  auto mount_onto_itself = [&](const fs::path& path, const char* mode) {
    const std::string text = display_path(path);
    add(args, {"-v", text + ":" + text + mode});
  };
  auto guard_git_folder = [&](const fs::path& git_folder) {
    // Both must already exist, because docker creates a folder on the host for a "-v" source that
    // is missing.
    if (!is_folder_at(git_folder) || !is_file_at(git_folder / "config")) return;
    mount_onto_itself(git_folder, "");
    mount_onto_itself(git_folder / "config", ":ro");
  };
  const fs::path cwd_git = cwd / ".git";
  guard_git_folder(cwd_git);
  // In a linked worktree ".git" is a file, so the guard above added nothing and the pointer file
  // itself is mounted instead.
  if (is_file_at(cwd_git)) mount_onto_itself(cwd_git, ":ro");
  if (main) guard_git_folder(*main / ".git");
}

}  // namespace

std::string container_name(std::string_view pane_id) {
  std::string name = "quorvane-";
  std::size_t taken = 0;
  for (char c : pane_id) {
    // Only characters that are kept count towards the limit; "pane_7" becomes "quorvane-pane7".
    if (taken == kNameCharacters) break;
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) continue;
    name += c;
    ++taken;
  }
  return name;
}

std::string home_volume_name(std::string_view workspace_id) {
  // Sixteen hex digits and the terminating zero; the zero padding keeps the name's length
  // constant.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(fnv1a64(workspace_id)));
  return std::string("quorvane-sandbox-home-") + digits;
}

GitIdentity parse_git_identity(std::string_view gitconfig) {
  GitIdentity identity;
  bool in_user_section = false;
  std::size_t start = 0;
  while (start < gitconfig.size()) {
    std::size_t end = gitconfig.find('\n', start);
    if (end == std::string_view::npos) end = gitconfig.size();
    std::string_view line = gitconfig.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.starts_with('[')) {
      // Any other header, including one with a subsection such as [user "x"], ends the section.
      in_user_section = line == "[user]";
      continue;
    }
    if (!in_user_section) continue;
    // The first "=" splits the line, so "name = A = B" gives the value "A = B". Quotes are kept as
    // written, and when a key is repeated the last value wins.
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, equals));
    std::string value(trim(line.substr(equals + 1)));
    if (key == "name") identity.name = std::move(value);
    if (key == "email") identity.email = std::move(value);
  }
  return identity;
}

GitIdentity user_git_identity() {
  auto home = home_env();
  if (!home) return {};
  auto text = read_text(fs::path(*home) / ".gitconfig");
  if (!text) return {};
  return parse_git_identity(*text);
}

bool is_root_or_home(const fs::path& path) {
  if (components(path) == std::vector<std::string>{"/"}) return true;
  auto home = home_env();
  if (!home || home->empty()) return false;
  // The paths as written are tried first, which settles the matter even for folders that do not
  // exist. The resolved comparison below then catches a link that leads to the home folder or
  // above it.
  if (is_same_or_above(path, *home)) return true;
  auto resolved_path = canonical_of(path);
  auto resolved_home = canonical_of(*home);
  // When neither path resolves the answer is true, which makes the callers refuse the folder.
  if (!resolved_path || !resolved_home) return !resolved_path && !resolved_home;
  return is_same_or_above(*resolved_path, *resolved_home);
}

std::optional<fs::path> worktree_main_repo(const fs::path& folder) {
  const fs::path dot_git = folder / ".git";
  if (!is_file_at(dot_git)) return std::nullopt;
  auto pointer = read_text(dot_git);
  if (!pointer || pointer->size() <= 6 || !pointer->starts_with("gitdir:")) return std::nullopt;
  // The seven characters dropped are "gitdir:". For "gitdir: /r/.git/worktrees/w" the steps below
  // give "/r/.git/worktrees", then "/r/.git", then the candidate "/r"; a different layout gives
  // none.
  const fs::path git_folder(std::string(trim(std::string_view(*pointer).substr(7))));

  const fs::path worktrees = git_folder.parent_path();
  if (worktrees.filename() != "worktrees") return std::nullopt;
  const fs::path main_git = worktrees.parent_path();
  if (main_git.filename() != ".git") return std::nullopt;
  const fs::path candidate = main_git.parent_path();

  // The pointer file alone proves nothing, as any folder can hold one naming some other
  // repository. The git folder must name this folder in return, either by its ".git" file or by
  // the folder itself.
  auto back_pointer = read_text(git_folder / "gitdir");
  if (!back_pointer) return std::nullopt;
  auto pointed = canonical_of(std::string(trim(*back_pointer)));
  if (!pointed) return std::nullopt;
  if (*pointed != canonical_of(dot_git) && *pointed != canonical_of(folder)) return std::nullopt;

  auto main = canonical_of(candidate);
  // The result gets mounted read-write, so it has to pass the same test as a working directory.
  if (!main || is_root_or_home(*main)) return std::nullopt;
  return main;
}

namespace {

// The working directory and, for a linked worktree, its main repository, each at its own path inside the
// container; the repositories' hook folders covered by an empty read-only folder (which needs HOME for the
// build context), and the git guards.
void add_repository_mounts(std::vector<std::string>& args, const fs::path& cwd) {
  // Using the host's own path inside the container keeps the absolute paths in git's worktree
  // files valid on both sides.
  const std::string cwd_text = display_path(cwd);
  add(args, {"-v", cwd_text + ":" + cwd_text, "-w", cwd_text});
  const auto main = worktree_main_repo(cwd);
  if (main) {
    const std::string main_text = display_path(*main);
    add(args, {"-v", main_text + ":" + main_text});
  }
  auto context = build_context_folder();
  std::error_code error;
  if (context) fs::create_directories(*context / "empty-hooks", error);
  if (context && !error) {
    const std::string empty_hooks = display_path(*context / "empty-hooks");
    std::vector<fs::path> hook_folders;
    // A linked worktree has no hooks folder under its own ".git" file; its hooks live in the main
    // repository, which the next line covers.
    if (is_folder_at(cwd / ".git")) hook_folders.push_back(cwd / ".git" / "hooks");
    if (main) hook_folders.push_back(*main / ".git" / "hooks");
    for (const fs::path& hooks : hook_folders) add(args, {"-v", empty_hooks + ":" + display_path(hooks) + ":ro"});
  }
  add_git_guard_mounts(args, cwd, main);
}

// Git prefers these variables to its configuration files, so commits carry the user's identity
// without the host's .gitconfig being mounted. Name and email are passed independently of each
// other.
void add_git_identity(std::vector<std::string>& args) {
  const GitIdentity identity = user_git_identity();
  if (identity.name) {
    add(args, {"-e", "GIT_AUTHOR_NAME=" + *identity.name, "-e", "GIT_COMMITTER_NAME=" + *identity.name});
  }
  if (identity.email) {
    add(args, {"-e", "GIT_AUTHOR_EMAIL=" + *identity.email, "-e", "GIT_COMMITTER_EMAIL=" + *identity.email});
  }
}

// By name only: docker copies each value from its own environment, so no key is ever on a command line.
void add_api_key_names(std::vector<std::string>& args) {
  for (const char* key : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY"}) {
    const char* value = std::getenv(key);
    if (value != nullptr && *value != '\0') add(args, {"-e", key});
  }
}

}  // namespace

// Every option has to stand before the image, since docker reads whatever follows the image as the
// command to run inside it.
std::vector<std::string> run_args(std::string_view name, std::string_view image, const std::optional<fs::path>& cwd,
                                  std::string_view launch_line, const EnvPairs& env, std::string_view workspace_id) {
  const std::string home_mount(kContainerHome);
  std::vector<std::string> args = {"run", "--rm", "-it", "--init"};
  add(args, {"--name", std::string(name)});
  add(args, {"--hostname", "quorvane-sandbox"});
  add(args, {"--label", std::string(kSecurePaneLabel)});
  add(args, {"--label", std::string(kOwnerLabelKey) + "=" + std::to_string(::getpid())});
  // The agent gets no Linux capabilities, cannot gain privileges through setuid programs, and can
  // start only a bounded number of processes.
  add(args, {"--cap-drop", "ALL"});
  add(args, {"--security-opt", "no-new-privileges"});
  add(args, {"--pids-limit", "4096"});
  // "--rm" discards the container at exit, but a named volume outlives it, so files in the home
  // folder are still there for the next pane of the same workspace.
  add(args, {"-v", home_volume_name(workspace_id) + ":" + home_mount});
  add(args, {"-e", "TERM=xterm-256color"});
  add(args, {"-e", "QUORVANE_LAUNCH=" + std::string(launch_line)});
  if (const auto home = home_env()) {
    if (auto hook_file = prepared_hook_file(*home)) {
      add(args, {"-v", display_path(*hook_file) + ":" + home_mount + "/.quorvane/hooks.jsonl"});
    }
  }
  if (cwd) add_repository_mounts(args, *cwd);
  for (const auto& [variable, value] : env) add(args, {"-e", variable + "=" + value});
  add_git_identity(args);
  add_api_key_names(args);
  args.emplace_back(image);
  return args;
}

std::string build_pane_script(const fs::path& docker, std::string_view image, const fs::path& context,
                              const std::vector<std::string>& args) {
  const std::string d = shell_quote(display_path(docker));
  const std::string i = shell_quote(image);
  const std::string c = shell_quote(display_path(context));
  std::string run;
  for (const std::string& arg : args) {
    if (!run.empty()) run += ' ';
    // Each argument is quoted separately, so one containing spaces or shell characters reaches
    // docker as a single unchanged word.
    run += shell_quote(arg);
  }
  // The order matters: a missing image can be told from a stopped daemon only once the daemon has
  // answered. A failed build exits before the run is reached, and a successful one clears its
  // output from the pane. The doubled backslashes leave "\n" for printf to expand, which keeps the
  // script on one line. The final exec replaces the shell, so docker owns the terminal directly
  // and its exit status becomes that of the pane's process.
  return "if ! " + d + " version --format x >/dev/null 2>&1; then printf 'Quorvane secure mode: the Docker daemon "
         "is not running.\\nStart Docker Desktop and reopen this pane.\\n'; exit 1; fi; if ! " + d + " image inspect " +
         i + " >/dev/null 2>&1; then printf 'Quorvane secure mode: building the sandbox image (first run only, a few "
         "minutes)...\\n\\n'; " + d + " build -t " + i + " " + c + " || { printf '\\nSandbox image build failed; the "
         "agent was not started.\\n'; exit 1; }; clear; fi; exec " + d + " " + run;
}

}  // namespace pty::container
