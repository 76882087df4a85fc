// The local GitHub of scripts/fake-github, seeded with octo/rocket and its pull requests, for the tests of
// the GitHub views; and the new-workspace dialog filled in for a clone of it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "harness.h"
#include "local_identity.h"

namespace e2e {

class LocalGitHub {
 public:
  // Starts it on a free loopback port with its repositories under `folder`/github; throws when it has
  // not said where it listens within 15 s.
  explicit LocalGitHub(const std::filesystem::path& folder);

  // Runs one of its control calls ("addReview", "closePull", "branchSha", …): the call's result, or null
  // when it refuses.
  Json call(const std::string& name, Json args) const;
  // The head of a branch of octo/rocket.
  std::string sha(const std::string& branch) const;

  std::string web_base, api_base, token;

 private:
  std::optional<Process> process_;
};

// The program's environment for a test against `github`: `home` as its home and XDG folders, `data` as its
// data folder, the identity service's browser and then `agents` (when given) first on PATH, and the
// pull-request watch polling every 1.5 s.
Environment github_app_environment(const LocalGitHub& github, const LocalIdentity& identity, const std::filesystem::path& home,
                                   const std::filesystem::path& data, const std::filesystem::path& agents = {});

// Opens the new-workspace dialog, fills it in for `clone` (its current branch, one agent) and creates the
// workspace. Fails the test (fatally) with a screenshot named after `shot` when the dialog does not allow it.
void create_workspace_from_dialog(App& app, const std::filesystem::path& clone, const std::string& shot);

}  // namespace e2e
