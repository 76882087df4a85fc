// What a secure pane hands to docker: the container's name and home volume, the arguments of "docker run"
// and the one-line script the pane's /bin/sh runs (daemon check, image build when missing, then exec of the
// run). Pure apart from the few file tests and preparations the arguments depend on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pty::container {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kSecurePaneLabel = "quorvane.secure-pane=1";
// Names the desktop process that started a container, so that the next start can tell the containers of a
// process that died (whose panes are gone) from those of a process still running.
inline constexpr std::string_view kOwnerLabelKey = "quorvane.owner-pid";
inline constexpr std::string_view kContainerHome = "/home/node";

// "quorvane-" + the first 24 pane-id characters that are ASCII letters, digits or "-" (others skipped).
std::string container_name(std::string_view pane_id);

// "quorvane-sandbox-home-" + the 64-bit FNV-1a of the workspace id as 16 hex digits: one home per workspace.
std::string home_volume_name(std::string_view workspace_id);

struct GitIdentity {
  std::optional<std::string> name;
  std::optional<std::string> email;
};

// The name and email of the "[user]" section of a .gitconfig text; nothing else is interpreted.
GitIdentity parse_git_identity(std::string_view gitconfig);

// The identity in HOME/.gitconfig; empty when HOME is unset or the file cannot be read.
GitIdentity user_git_identity();

// True for "/", for HOME (as written or canonical), and for any folder that contains HOME: mounting one of
// those would hand the container the user's whole home.
bool is_root_or_home(const std::filesystem::path& path);

// The canonical main repository of a linked git worktree that really points back to the folder; none for
// anything else, and never the root or the home folder.
std::optional<std::filesystem::path> worktree_main_repo(const std::filesystem::path& folder);

// The arguments of the docker command "run", starting with "run" and ending with the image reference. The
// API keys are passed by name only, so their values never appear on a command line.
std::vector<std::string> run_args(std::string_view name, std::string_view image,
                                  const std::optional<std::filesystem::path>& cwd, std::string_view launch_line,
                                  const EnvPairs& env, std::string_view workspace_id);

// The single-line /bin/sh script of a secure pane; every value is shell-quoted.
std::string build_pane_script(const std::filesystem::path& docker, std::string_view image,
                              const std::filesystem::path& context, const std::vector<std::string>& args);

}  // namespace pty::container
