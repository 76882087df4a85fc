#include "pty/sandbox.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/child_process.h"
#include "pty/pty_test_support.h"

namespace pty::sandbox {
namespace {

using testing::ScopedEnv;

bool has_triple(const std::vector<std::string>& args, const std::string& a, const std::string& b,
                const std::string& c) {
  for (std::size_t i = 0; i + 2 < args.size(); ++i) {
    if (args[i] == a && args[i + 1] == b && args[i + 2] == c) return true;
  }
  return false;
}

TEST(SandboxArguments, HomeReadOnlyWorkingDirectoryWritableStoresHidden) {
  testing::TempDir home;
  auto h = home.path().string();
  std::filesystem::create_directories(home.path() / ".ssh");
  std::filesystem::create_directories(home.path() / "proj/.aws");
  std::ofstream(home.path() / ".netrc") << "machine x password y\n";
  std::filesystem::create_directory_symlink(home.path() / "proj", home.path() / "link");

  auto args = build_arguments(h + "/", home.path() / "link");
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 3), (std::vector<std::string>{"--dev-bind", "/", "/"}));
  EXPECT_TRUE(has_triple(args, "--ro-bind", h, h)) << "a trailing slash of HOME makes no difference";
  EXPECT_TRUE(has_triple(args, "--bind", h + "/link", h + "/link")) << "the working directory as given";
  EXPECT_TRUE(has_triple(args, "--bind", h + "/proj", h + "/proj")) << "and as resolved";
  EXPECT_TRUE(has_triple(args, "--tmpfs", h + "/.ssh", "--remount-ro"));
  EXPECT_TRUE(has_triple(args, "--ro-bind", "/dev/null", h + "/.netrc"));
  EXPECT_FALSE(has_triple(args, "--tmpfs", h + "/.aws", "--remount-ro")) << "stores that do not exist are left out";

  // Hiding comes after the writable binds, so a store inside the working directory stays hidden.
  auto bind = std::find(args.begin(), args.end(), "--bind");
  auto hide = std::find(args.begin(), args.end(), "--tmpfs");
  EXPECT_LT(bind, hide);
}

TEST(SandboxArguments, WithoutAUsableHomeOnlyTheWholeFilesystemIsBound) {
  const std::vector<std::string> plain = {"--dev-bind", "/", "/"};
  EXPECT_EQ(build_arguments("", std::nullopt), plain);
  EXPECT_EQ(build_arguments("/nonexistent/home", std::nullopt), plain);
}

TEST(SandboxArguments, ACwdOutsideHomeNeedsNoBind) {
  testing::TempDir home, elsewhere;
  auto args = build_arguments(home.path().string(), elsewhere.path());
  EXPECT_EQ(std::count(args.begin(), args.end(), "--bind"), 0);
}

// What an agent confined with these arguments manages to do in its repository and in a linked worktree.
TEST(SandboxArguments, AgentsCannotPlantGitHooksOrConfigurationButCanCommit) {
  if (!available()) GTEST_SKIP() << "bwrap is not installed";
  testing::TempDir home;
  const auto repo = home.path() / "repo", linked = home.path() / "linked";
  auto git = [&](const std::filesystem::path& folder, const std::string& args) {
    return std::system(("git -C '" + folder.string() + "' -c user.name=t -c user.email=t@x.invalid " + args +
                        " >/dev/null 2>&1").c_str());
  };
  std::filesystem::create_directories(repo);
  ASSERT_EQ(git(repo, "init -q"), 0);
  ASSERT_EQ(git(repo, "commit -q --allow-empty -m first"), 0);
  ASSERT_EQ(git(repo, "worktree add -q -b side '" + linked.string() + "'"), 0);
  std::filesystem::remove_all(repo / ".git/hooks");

  for (const auto& cwd : {repo, linked}) {
    auto args = build_arguments(home.path().string(), cwd);
    std::vector<std::string> argv = {std::string(kToolPath)};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string script =
        "for f in '" + (repo / ".git/hooks/post-checkout").string() + "' '" + (repo / ".git/config").string() +
        "'; do (echo '#!/bin/sh' > \"$f\") 2>/dev/null && echo planted:$f; done; "
        "(echo x > .git) 2>/dev/null && echo replaced-pointer; "
        "git -c user.name=t -c user.email=t@x.invalid commit -q --allow-empty -m agent && echo committed";
    argv.insert(argv.end(), {"--chdir", cwd.string(), "/bin/sh", "-c", script});
    auto outcome = core::run_child(argv);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->out.find("planted"), std::string::npos) << cwd << ": " << outcome->out;
    EXPECT_EQ(outcome->out.find("replaced-pointer"), std::string::npos) << cwd << ": " << outcome->out;
    EXPECT_NE(outcome->out.find("committed"), std::string::npos) << cwd << ": " << outcome->out << outcome->err;
  }
  EXPECT_FALSE(std::filesystem::exists(repo / ".git/hooks/post-checkout"));
}

class SandboxedPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!available()) GTEST_SKIP() << "bwrap is not installed";
    std::filesystem::create_directories(home_.path() / ".ssh");
    std::ofstream(home_.path() / ".ssh/id_ed25519") << "secret key\n";
    std::ofstream(home_.path() / ".git-credentials") << "https://user:token@example.invalid\n";
    std::filesystem::create_directories(home_.path() / "proj");
  }

  std::string run(std::vector<std::string> args, const std::string& tool = std::string(kToolPath)) {
    PaneLaunch launch;
    launch.program = "claude";
    launch.args = std::move(args);
    launch.cwd = home_.path() / "proj";
    auto pane = spawn_sandboxed(launch, tool);
    EXPECT_TRUE(pane) << (pane ? "" : pane.error().message);
    if (!pane) return {};
    std::string out = testing::read_until(pane->output, "probe-done");
    (void)pane->handle.send_input(testing::bytes_of("exit\n"));
    testing::wait_exit(pane->handle);
    return out;
  }

  testing::AgentHome home_;
};

TEST_F(SandboxedPane, CannotReadStoresNorWriteHomeButCanWriteItsFolderAndTemp) {
  auto h = home_.path().string();
  testing::TempDir outside;
  std::string out = run({"probe", "read:" + h + "/.ssh/id_ed25519", "read:" + h + "/.git-credentials",
                         "read:" + h + "/.bash_profile", "write:" + h + "/proj/made", "write:" + h + "/stray",
                         "write:" + h + "/.ssh/planted", "write:/tmp/quorvane-sandbox-probe",
                         "write:" + (outside.path() / "out").string()});
  EXPECT_NE(out.find("unreadable:" + h + "/.ssh/id_ed25519"), std::string::npos) << out;
  EXPECT_NE(out.find("unreadable:" + h + "/.git-credentials"), std::string::npos) << out;
  EXPECT_NE(out.find("read:" + h + "/.bash_profile"), std::string::npos) << out;
  EXPECT_NE(out.find("wrote:" + h + "/proj/made"), std::string::npos) << out;
  EXPECT_NE(out.find("denied:" + h + "/stray"), std::string::npos) << out;
  EXPECT_NE(out.find("denied:" + h + "/.ssh/planted"), std::string::npos) << out;
  EXPECT_NE(out.find("wrote:/tmp/quorvane-sandbox-probe"), std::string::npos) << out;
  EXPECT_NE(out.find("wrote:" + (outside.path() / "out").string()), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "proj/made"));
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "stray"));
  std::filesystem::remove("/tmp/quorvane-sandbox-probe");
}

TEST_F(SandboxedPane, WithoutTheToolThePaneStartsUnconfinedAndSaysSo) {
  auto h = home_.path().string();
  std::string out = run({"probe", "write:" + h + "/stray"}, "/nonexistent/bwrap");
  EXPECT_NE(out.find("runs unconfined"), std::string::npos) << out;
  EXPECT_NE(out.find("wrote:" + h + "/stray"), std::string::npos) << out;
}

}  // namespace
}  // namespace pty::sandbox
