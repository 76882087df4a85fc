// Per-agent git worktrees: create one for a new or an existing branch in a folder outside the repository,
// carry the repository's untracked local files (environment files and the like) into it, switch its
// branch, and remove it with, on request, its branch. Nothing is recorded: the interface remembers which
// pane got which folder. Every function blocks while git runs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace worktree {

// At most this much is carried into one worktree: enough for every environment file, never a dependency
// folder's worth.
constexpr std::size_t kCarryMaxFiles = 50;
constexpr std::size_t kCarryMaxBytes = 16 * 1024 * 1024;

// The caller's base folder when it is not blank, else ~/.quorvane/worktrees (HOME falling back to /tmp).
std::filesystem::path base_folder(const std::optional<std::string>& base_dir);

// Folder names: the repository folder's last component ("repo" when it has none), "-", and the branch
// with every character other than ASCII letters, digits, "-" and "_" turned into one "-".
std::string repository_folder_name(const std::string& repository);
std::string branch_slug(const std::string& branch);

// The first free candidate of leaf, leaf-2 ... leaf-99 under `base`; leaf-99 unchecked when all are taken.
std::filesystem::path free_folder(const std::filesystem::path& base, const std::string& leaf);

// git's reason for a failed `worktree add`: the first line beginning "fatal:" or "error:" (else the last
// line) without those prefixes, or "git worktree add failed".
std::string worktree_add_error(const std::string& err);

// Creates the worktree and answers its folder. `existing` checks out the local branch itself; otherwise a
// new branch is cut from `base_ref` (HEAD when blank).
core::Result<std::string> create_worktree(const std::string& repository, const std::string& branch,
                                          const std::optional<std::string>& base_dir,
                                          const std::optional<std::string>& base_ref, bool existing);

// Copies the regular files of `repository` that match the patterns ("folder/name*" or "name*") into the
// same place of `worktree`, within the limits above, and answers how many it copied. Never fails; never
// follows a symbolic link, neither at the source nor at any part of the destination, and never replaces
// anything already there.
std::size_t carry_over_files(const std::string& repository, const std::string& worktree,
                             const std::vector<std::string>& patterns);

// Whether `name` matches a pattern in which "*" stands for any text (the empty text and a leading "."
// included); case-sensitive.
bool name_matches(const std::string& pattern, const std::string& name);

// Switches the checkout at `worktree_path` to the branch, creating it when `create` is set.
core::Result<void> checkout_in_worktree(const std::string& worktree_path, const std::string& branch, bool create);

// Removes the worktree (git refuses one with uncommitted changes) and, when asked and the branch is not
// empty, deletes the branch; a failed deletion still counts as success.
core::Result<void> remove_worktree(const std::string& repository, const std::string& worktree_path,
                                   const std::string& branch, bool delete_branch);

}  // namespace worktree
