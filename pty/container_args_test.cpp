/*
 * Checks the code that turns a pane into a docker command: container and volume names, the git
 * identity, the mounts, the argument list and the shell script that runs it. Git repositories and
 * worktrees are made for real in temporary folders, because the mount rules depend on what git
 * writes there. HOME and the API key variables are swapped through ScopedEnv, since the tested
 * code reads the process environment, so these tests must not run in parallel threads of one
 * process. Most results are compared whole and in order, so adding or moving an argument means
 * updating the expected lists here.
 */
#include "pty/container_args.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "pty/container_test_support.h"
#include "pty/sandbox_image.h"
#include "pty/shell_quote.h"

namespace pty::container {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

// Only the folder is quoted here. `args` goes into the command line as shell text, so a caller
// that puts a path in it must quote that path itself, as the worktree calls do.
std::string run_git(const fs::path& folder, const std::string& args) {
  std::string command = "git -C " + shell_quote(folder.string()) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // The pipe has been read to its end by now, so git cannot be stuck writing. A failure is
  // recorded with git's own output, but the test carries on.
  EXPECT_EQ(pclose(pipe), 0) << command << "\n" << output;
  return output;
}

void make_repo(const fs::path& folder) {
  fs::create_directories(folder);
  // Naming the branch keeps the result independent of the machine's init.defaultBranch setting.
  run_git(folder, "init -q -b main");
  // The identity is given on the command line because git may find no user configuration. The
  // commit is needed so that `worktree add` has something to check out.
  run_git(folder, "-c user.name=t -c user.email=t@e commit -q --allow-empty -m init");
}

// Index of the first occurrence of the argument pair, or -1.
long find_pair(const std::vector<std::string>& args, const std::string& flag, const std::string& value) {
  // Writing the bound as `i + 1 < size` avoids the unsigned wrap that `size - 1` would have on an
  // empty list.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag && args[i + 1] == value) return static_cast<long>(i);
  }
  return -1;
}

// Collects the argument after each occurrence of the flag, keeping order and duplicates, so that a
// test can compare, say, the whole sequence of mounts.
std::vector<std::string> values_of(const std::vector<std::string>& args, const std::string& flag) {
  std::vector<std::string> values;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) values.push_back(args[i + 1]);
  }
  return values;
}

// Characters are filtered first and cut to 24 afterwards. The dotted alphabet shows the order:
// filtering first keeps a to x, while cutting first would leave only a to l. The 36-character UUID
// loses its last 12, and hyphens count towards the 24.
TEST(ContainerArgs, ContainerNameKeepsTwentyFourAllowedCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"123e4567-e89b-42d3-a456-426614174000", "quorvane-123e4567-e89b-42d3-a456-"},
      {"ab/cd_ef.gh", "quorvane-abcdefgh"},
      {"", "quorvane-"},
      {"ümlaut-ID-9", "quorvane-mlaut-ID-9"},
      {"a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z", "quorvane-abcdefghijklmnopqrstuvwx"},
  };
  for (const auto& [pane_id, name] : cases) EXPECT_EQ(container_name(pane_id), name) << pane_id;
}

TEST(ContainerArgs, HomeVolumeIsOnePerWorkspace) {
  const std::string volume = home_volume_name("ws-1");
  // The prefix takes 22 characters and the hash 16, so the name and its terminator need 39 bytes.
  char expected[64];
  // The hash is padded with zeros to 16 hex digits, which gives each volume name the same length
  // whatever the workspace id.
  std::snprintf(expected, sizeof expected, "quorvane-sandbox-home-%016llx",
                static_cast<unsigned long long>(fnv1a64("ws-1")));
  EXPECT_EQ(volume, expected);
  EXPECT_EQ(home_volume_name("ws-1"), volume);
  EXPECT_NE(home_volume_name("ws-2"), volume);
  EXPECT_EQ(home_volume_name("").size(), std::string("quorvane-sandbox-home-").size() + 16);
}

TEST(ContainerArgs, GitIdentityReadsOnlyTheUserSection) {
  struct Case {
    const char* text;
    std::optional<std::string> name;
    std::optional<std::string> email;
  };
  // The section header must be exactly [user] once surrounding blanks are gone, so [user "work"]
  // does not count, and key names must be in lower case. The last value wins and is split at the
  // first equals sign: `name = second = x` yields "second = x". The email under [alias] is ignored
  // because that header ended the user section.
  const Case cases[] = {
      {"[user]\n\tname = Ada Lovelace\n\temail = ada@example.org\n", "Ada Lovelace", "ada@example.org"},
      {"[user]\r\n  name=Ada\r\n", "Ada", std::nullopt},
      {"[user \"work\"]\n\tname = Ada\n\temail = a@e\n", std::nullopt, std::nullopt},
      {"[user]\n\tName = Ada\n\tEMAIL = a@e\n", std::nullopt, std::nullopt},
      {"[core]\n\tname = core\n[user]\n\tname = first\n\tname = second = x\n[alias]\n\temail = late\n",
       "second = x", std::nullopt},
      {"  [user]  \nemail=\n", std::nullopt, ""},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    GitIdentity identity = parse_git_identity(c.text);
    EXPECT_EQ(identity.name, c.name) << c.text;
    EXPECT_EQ(identity.email, c.email) << c.text;
  }
}

TEST(ContainerArgs, RootHomeAndEveryFolderAboveHomeAreRefused) {
  TempFolder temp;
  const fs::path home = temp.path() / "users" / "ada";
  fs::create_directories(home / "code");
  // The link has a different spelling from HOME but leads to the same folder, so comparing the
  // path texts alone would let it through.
  fs::create_symlink(home, temp.path() / "link-to-home");
  // The trailing slash checks that HOME is normalised too, not just the path being asked about.
  ScopedEnv env("HOME", home.string() + "/");
  const std::pair<fs::path, bool> cases[] = {
      {"/", true},
      {"//", true},
      {home, true},
      {home.string() + "//.", true},
      {temp.path() / "link-to-home", true},
      {temp.path() / "users", true},
      {temp.path(), true},
      {home / "code", false},
      {temp.path() / "missing", false},
  };
  for (const auto& [path, refused] : cases) EXPECT_EQ(is_root_or_home(path), refused) << path;

  // Without HOME there is nothing to compare with, and only the root is still refused. This object
  // is destroyed before `env`, so the temporary HOME comes back first and the real one after it.
  ScopedEnv unset("HOME", std::nullopt);
  EXPECT_TRUE(is_root_or_home("/"));
  EXPECT_FALSE(is_root_or_home(temp.path()));
}

// A worktree's .git file names a folder under the main repository's .git/worktrees, and that
// folder holds a pointer back to the worktree. The main repository is accepted only when both
// directions agree; otherwise a hand-written .git file could get an unrelated repository mounted.
TEST(ContainerArgs, WorktreeMainRepoOnlyWhenTheMainRepositoryPointsBack) {
  TempFolder temp;
  ScopedEnv env("HOME", (temp.path() / "home").string());
  fs::create_directories(temp.path() / "home");
  const fs::path main = temp.path() / "main";
  make_repo(main);
  run_git(main, "worktree add -q " + shell_quote((temp.path() / "wt").string()));

  // The expected side is made canonical because the temporary folder may itself be reached through
  // a symbolic link.
  EXPECT_EQ(worktree_main_repo(temp.path() / "wt"), fs::canonical(main));
  EXPECT_EQ(worktree_main_repo(main), std::nullopt) << "a main repository is no worktree";
  EXPECT_EQ(worktree_main_repo(temp.path() / "nothing"), std::nullopt);

  // A .git file naming a worktree whose back pointer names another folder.
  const fs::path impostor = temp.path() / "impostor";
  fs::create_directories(impostor);
  // The named git folder is real, but its back pointer leads to `wt`, not to `impostor`.
  write_file(impostor / ".git", "gitdir: " + (main / ".git" / "worktrees" / "wt").string() + "\n");
  EXPECT_EQ(worktree_main_repo(impostor), std::nullopt);

  // A git folder that is not under .git/worktrees.
  write_file(impostor / ".git", "gitdir: " + (main / ".git").string() + "\n");
  EXPECT_EQ(worktree_main_repo(impostor), std::nullopt);
  // A pointer with no path after the colon must give no repository rather than an error.
  write_file(impostor / ".git", "gitdir:");
  EXPECT_EQ(worktree_main_repo(impostor), std::nullopt);
}

// The main repository here is the home folder itself, so mounting it would bring the whole home
// folder into the container. The back pointer is genuine, which leaves the home rule as the reason
// for the refusal.
TEST(ContainerArgs, WorktreeOfARepositoryAtHomeGetsNoMainMount) {
  TempFolder temp;
  const fs::path home = temp.path() / "home";
  make_repo(home);
  run_git(home, "worktree add -q " + shell_quote((temp.path() / "wt").string()));
  ScopedEnv env("HOME", home.string());
  EXPECT_EQ(worktree_main_repo(temp.path() / "wt"), std::nullopt);
}

TEST(ContainerArgs, RunArgsForARepositoryWithIdentityAndKeys) {
  TempFolder temp;
  const fs::path home = temp.path() / "home";
  fs::create_directories(home);
  write_file(home / ".gitconfig", "[user]\n  name = Ada\n  email = ada@example.org\n");
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv anthropic("ANTHROPIC_API_KEY", "sk-secret-value");
  ScopedEnv openai("OPENAI_API_KEY", "");
  // The path is resolved up front so that the expected mounts match even if the code under test
  // resolves links.
  const fs::path repo = fs::canonical(temp.path()) / "repo";
  make_repo(repo);

  const EnvPairs env = {{"QUORVANE_PANE_ID", "p1"}, {"CLAUDE_CODE_NO_FLICKER", "1"}};
  auto args = run_args("quorvane-p1", "quorvane-sandbox:0123abcd", repo, "claude --resume 'a b'", env, "ws-1");

  const std::string hooks = (home / ".quorvane" / "hooks.jsonl").string();
  const std::string empty_hooks = (home / ".quorvane" / "sandbox" / "empty-hooks").string();
  const std::string r = repo.string();
  // The repository is mounted at its host path, so paths mean the same inside and outside. Its
  // hooks folder is covered by an empty read-only one and its config is read-only, so the agent
  // cannot change what git on the host would later run from them. The launch command travels in
  // QUORVANE_LAUNCH, which lets the image name come last. The API key is passed by name alone:
  // docker then takes the value from its own environment.
  const std::vector<std::string> expected = {
      "run", "--rm", "-it", "--init",
      "--name", "quorvane-p1",
      "--hostname", "quorvane-sandbox",
      "--label", "quorvane.secure-pane=1",
      "--label", "quorvane.owner-pid=" + std::to_string(getpid()),
      "--cap-drop", "ALL",
      "--security-opt", "no-new-privileges",
      "--pids-limit", "4096",
      "-v", home_volume_name("ws-1") + ":/home/node",
      "-e", "TERM=xterm-256color",
      "-e", "QUORVANE_LAUNCH=claude --resume 'a b'",
      "-v", hooks + ":/home/node/.quorvane/hooks.jsonl",
      "-v", r + ":" + r, "-w", r,
      "-v", empty_hooks + ":" + r + "/.git/hooks:ro",
      "-v", r + "/.git:" + r + "/.git",
      "-v", r + "/.git/config:" + r + "/.git/config:ro",
      "-e", "QUORVANE_PANE_ID=p1",
      "-e", "CLAUDE_CODE_NO_FLICKER=1",
      "-e", "GIT_AUTHOR_NAME=Ada", "-e", "GIT_COMMITTER_NAME=Ada",
      "-e", "GIT_AUTHOR_EMAIL=ada@example.org", "-e", "GIT_COMMITTER_EMAIL=ada@example.org",
      "-e", "ANTHROPIC_API_KEY",
      "quorvane-sandbox:0123abcd",
  };
  EXPECT_EQ(args, expected);
  // Docker makes a folder at a bind source that does not exist, which would leave a directory
  // where the hook file belongs.
  EXPECT_TRUE(fs::is_regular_file(hooks)) << "the hook file exists before docker sees the mount";
  EXPECT_TRUE(fs::is_directory(empty_hooks));

  const std::string script = build_pane_script("/usr/bin/docker", "quorvane-sandbox:0123abcd", home, args);
  // A key's value in the script would be visible in process listings, so only the variable's name
  // may appear.
  EXPECT_EQ(script.find("sk-secret-value"), std::string::npos);
  EXPECT_NE(script.find(" -e ANTHROPIC_API_KEY "), std::string::npos);
}

TEST(ContainerArgs, RunArgsForAWorktreeMountTheMainRepositoryGuarded) {
  TempFolder temp;
  const fs::path root = fs::canonical(temp.path());
  fs::create_directories(root / "home");
  ScopedEnv home_env("HOME", (root / "home").string());
  const fs::path main = root / "main";
  make_repo(main);
  run_git(main, "worktree add -q " + shell_quote((root / "wt").string()));

  auto args = run_args("n", "img", root / "wt", "claude", {}, "ws");
  const std::string m = main.string();
  const std::string w = (root / "wt").string();
  const std::string empty_hooks = (root / "home" / ".quorvane" / "sandbox" / "empty-hooks").string();
  EXPECT_GE(find_pair(args, "-v", w + ":" + w), 0);
  EXPECT_GE(find_pair(args, "-v", m + ":" + m), 0);
  // Both folders are mounted, but the hooks and config guards sit on the main repository, since
  // that is where a worktree's shared git data lives. The worktree's own .git is a small pointer
  // file and is mounted read-only, so it cannot be redirected from inside.
  EXPECT_EQ(values_of(args, "-v"), (std::vector<std::string>{
                                       home_volume_name("ws") + ":/home/node",
                                       (root / "home" / ".quorvane" / "hooks.jsonl").string() +
                                           ":/home/node/.quorvane/hooks.jsonl",
                                       w + ":" + w,
                                       m + ":" + m,
                                       empty_hooks + ":" + m + "/.git/hooks:ro",
                                       w + "/.git:" + w + "/.git:ro",
                                       m + "/.git:" + m + "/.git",
                                       m + "/.git/config:" + m + "/.git/config:ro",
                                   }));
  EXPECT_EQ(args.back(), "img");
}

TEST(ContainerArgs, RunArgsWithoutHomeOrWorkingDirectory) {
  ScopedEnv home_env("HOME", std::nullopt);
  ScopedEnv anthropic("ANTHROPIC_API_KEY", std::nullopt);
  ScopedEnv openai("OPENAI_API_KEY", "sk-o");
  auto args = run_args("n", "img", std::nullopt, "pi", {{"A", "1"}}, "ws");
  // The home volume does not depend on HOME, so it is the one mount left when there is neither a
  // hook file nor a working directory.
  EXPECT_EQ(values_of(args, "-v"), std::vector<std::string>{home_volume_name("ws") + ":/home/node"});
  EXPECT_EQ(find_pair(args, "-w", ""), -1);
  // No GIT_ variables appear, because without HOME there is no .gitconfig to read. The caller's
  // pairs come before the API key names.
  EXPECT_EQ(values_of(args, "-e"), (std::vector<std::string>{"TERM=xterm-256color", "QUORVANE_LAUNCH=pi", "A=1",
                                                             "OPENAI_API_KEY"}));

  // A HOME whose hook file cannot be made (a folder stands there) loses only that mount.
  TempFolder temp;
  fs::create_directories(temp.path() / ".quorvane" / "hooks.jsonl");
  // This nests inside `home_env`: leaving the test first unsets HOME again and then restores the
  // value from before the test.
  ScopedEnv with_home("HOME", temp.path().string());
  args = run_args("n", "img", std::nullopt, "pi", {}, "ws");
  EXPECT_EQ(values_of(args, "-v"), std::vector<std::string>{home_volume_name("ws") + ":/home/node"});
}

// The script runs in stages: ask the daemon, look for the image, build it if it is missing, then
// exec docker. The exec replaces the shell, so docker's exit status becomes that of the pane.
TEST(ContainerArgs, PaneScriptIsOneQuotedLine) {
  const std::string script =
      build_pane_script("/opt/my docker/docker", "quorvane-sandbox:0123abcd", "/home/a/.quorvane/sandbox",
                        {"run", "-e", "QUORVANE_LAUNCH=claude 'x'", "img"});
  // The space forces quotes around this path, while plain words such as run and img stay bare. A
  // single quote inside an argument closes the quoting, adds an escaped quote and reopens it, so
  // 'x' becomes '\''x'\''.
  const std::string d = "'/opt/my docker/docker'";
  EXPECT_EQ(script,
            "if ! " + d + " version --format x >/dev/null 2>&1; then printf 'Quorvane secure mode: the Docker daemon is "
            "not running.\\nStart Docker Desktop and reopen this pane.\\n'; exit 1; fi; if ! " + d +
            " image inspect 'quorvane-sandbox:0123abcd' >/dev/null 2>&1; then printf 'Quorvane secure mode: building "
            "the sandbox image (first run only, a few minutes)...\\n\\n'; " + d +
            " build -t 'quorvane-sandbox:0123abcd' /home/a/.quorvane/sandbox || { printf '\\nSandbox image build "
            "failed; the agent was not started.\\n'; exit 1; }; clear; fi; exec " + d +
            " run -e 'QUORVANE_LAUNCH=claude '\\''x'\\''' img");
  // The messages hold a backslash and an n, which printf turns into line breaks only when the
  // script runs.
  EXPECT_EQ(script.find('\n'), std::string::npos);
}

TEST(ContainerArgs, PaneScriptReportsAStoppedDaemon) {
  // The real docker command line against a socket nobody listens on.
  const char* docker = "/usr/local/bin/docker";
  if (access(docker, X_OK) != 0) docker = "/usr/bin/docker";
  if (access(docker, X_OK) != 0) GTEST_SKIP() << "no docker command line on this machine";
  TempFolder temp;
  // The socket is never created, so the version query fails even on a machine where an engine is
  // running.
  ScopedEnv host("DOCKER_HOST", "unix://" + (temp.path() / "nobody.sock").string());
  const std::string script = build_pane_script(docker, "quorvane-sandbox:00000000", temp.path(), {"run", "img"});
  // popen already starts a shell, so the script is quoted once more to reach the inner shell as a
  // single argument.
  FILE* pipe = popen(("/bin/sh -c " + shell_quote(script)).c_str(), "r");
  std::string output;
  char buffer[512];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The exact match also shows that the script stopped before the image check, as no building
  // message follows.
  EXPECT_EQ(output,
            "Quorvane secure mode: the Docker daemon is not running.\nStart Docker Desktop and reopen this pane.\n");
}

}  // namespace
}  // namespace pty::container
