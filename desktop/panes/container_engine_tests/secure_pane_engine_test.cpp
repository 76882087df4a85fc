#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/panes/container_engine_tests/engine_support.h"
#include "pty/container.h"
#include "pty/container_args.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine_testing::EngineTest;
using pty::container::testing::ScopedEnv;
using pty::container::testing::TempFolder;
using pty::container::testing::write_file;

// A safety net against a hung container, never a wait a passing test sits through.
constexpr auto kPatience = 60s;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads the pane's output until it holds `needle` after `from` (or the output ends); answers all of it.
std::string read_until(pty::OutputReceiver& output, std::string& text, const std::string& needle,
                       std::size_t from = 0) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (text.find(needle, from) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (auto chunk = output.try_receive()) {
      text.append(chunk->begin(), chunk->end());
    } else if (output.closed()) {
      break;
    } else {
      std::this_thread::sleep_for(2ms);
    }
  }
  return text;
}

template <class Condition>
bool eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::optional<std::int32_t> wait_exit(const pty::PtyHandle& handle) {
  std::optional<std::int32_t> code;
  eventually([&] { return (code = handle.poll_exit()).has_value(); });
  return code;
}

std::string unique_pane_id() {
  static unsigned counter = 0;
  char id[64];
  std::snprintf(id, sizeof id, "%08x-%04x-4c6d-8e7f-9a0b1c2d3e4f", static_cast<unsigned>(getpid()), ++counter);
  return id;
}

// A secure pane's world: a home folder and a git repository the container user (uid 1000 in the image) may
// enter and whose hook file it may append to, and a docker on PATH that adds "--network none" to every run,
// so the containers of the tests never get a network.
class SecurePaneTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    if (with_image_) {
      ASSERT_TRUE(engine_testing::ensure_sandbox_image(engine_));
    }
    home_ = fs::canonical(temp_.path()) / "home";
    repo_ = fs::canonical(temp_.path()) / "repo";
    fs::create_directories(home_ / ".quorvane");
    write_file(home_ / ".quorvane" / "hooks.jsonl", "");
    write_file(home_ / ".gitconfig", "[user]\n  name = Ada\n  email = ada@example.org\n");
    fs::create_directories(repo_);
    ASSERT_EQ(std::system(("git -C " + repo_.string() + " init -q").c_str()), 0);
    // The repository belongs to the container's user, as a user's own repository does on a desktop.
    ASSERT_EQ(std::system(("chown -R 1000:1000 " + repo_.string()).c_str()), 0);
    for (const fs::path& path : {temp_.path(), home_, repo_}) fs::permissions(path, fs::perms(0755));
    fs::permissions(home_ / ".quorvane" / "hooks.jsonl", fs::perms(0666));
    fs::create_directories(temp_.path() / "bin");
    write_file(temp_.path() / "bin" / "docker",
               "#!/bin/sh\nif [ \"$1\" = run ]; then shift; exec " + engine_.docker.string() +
                   " run --network none \"$@\"; fi\nexec " + engine_.docker.string() + " \"$@\"\n");
    fs::permissions(temp_.path() / "bin" / "docker", fs::perms(0755));
    home_env_.emplace("HOME", home_.string());
    path_env_.emplace("PATH", (temp_.path() / "bin").string() + ":/usr/bin:/bin");
  }

  pty::PaneLaunch launch(std::vector<std::string> args = {}) const {
    pty::PaneLaunch launch;
    launch.program = "claude";
    launch.args = std::move(args);
    launch.rows = 30;
    launch.cols = 100;
    launch.cwd = repo_;
    launch.env = {{"QUORVANE_PANE_ID", pane_id_},
                  {"QUORVANE_WORKSPACE_ID", "ws-secure"},
                  {"QUORVANE_CLAUDE_THEME", "custom:quorvane-daybreak"}};
    return launch;
  }

  std::optional<nlohmann::json> inspect(const std::string& name) const {
    auto output = engine_testing::docker_output(engine_, {"inspect", name});
    if (!output) return std::nullopt;
    return nlohmann::json::parse(*output)[0];
  }

  std::string listed_by_label() const {
    return engine_testing::docker_output(engine_, {"ps", "-a", "--filter", "label=quorvane.secure-pane=1",
                                                   "--format", "{{.Names}}"})
        .value_or("(docker ps failed)");
  }

  bool with_image_ = true;
  TempFolder temp_;
  fs::path home_;
  fs::path repo_;
  // Tests run in parallel on one engine, so every pane id (and so every container name) is its own.
  std::string pane_id_ = unique_pane_id();
  std::optional<ScopedEnv> home_env_;
  std::optional<ScopedEnv> path_env_;
};

using ContainerEnginePane = SecurePaneTest;

TEST_F(ContainerEnginePane, RunsTheAgentConfinedAndBehavesLikeAPlainPane) {
  auto spawned = pty::container::spawn_container(launch({"--model", "a b"}), pane_id_, "ws-secure");
  ASSERT_TRUE(spawned) << spawned.error().message;
  auto& [handle, output] = *spawned;
  const std::string name = "quorvane-" + pane_id_.substr(0, 24);
  std::string text;
  read_until(output, text, "ready>");
  ASSERT_NE(text.find("ready>"), std::string::npos) << text;

  // What the agent sees inside.
  for (const std::string& expected :
       {"user=node cwd=" + repo_.string() + " container=1", std::string("CapEff: 0000000000000000"),
        std::string("NoNewPrivs: 1"), std::string("pids.max=4096"), std::string("args: --model a b"),
        std::string("launch=unset theme=custom:quorvane-daybreak"),
        std::string("themes: quorvane-daybreak.json quorvane-high-contrast.json quorvane-nightfall.json")}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }

  // What docker was asked for.
  auto container = inspect(name);
  ASSERT_TRUE(container) << "no container named " << name;
  EXPECT_EQ(container->at("Config").at("Labels").value("quorvane.secure-pane", ""), "1");
  EXPECT_EQ(container->at("Config").at("Hostname"), "quorvane-sandbox");
  const auto& host = container->at("HostConfig");
  EXPECT_EQ(host.at("CapDrop"), nlohmann::json::array({"ALL"}));
  EXPECT_EQ(host.at("SecurityOpt"), nlohmann::json::array({"no-new-privileges"}));
  EXPECT_EQ(host.at("PidsLimit"), 4096);
  EXPECT_EQ(host.at("NetworkMode"), "none");
  EXPECT_TRUE(host.at("AutoRemove").get<bool>());
  std::set<std::string> mounts;
  for (const auto& mount : container->at("Mounts")) {
    std::string source = mount.at("Type") == "volume" ? mount.at("Name").get<std::string>()
                                                      : mount.at("Source").get<std::string>();
    mounts.insert(source + " -> " + mount.at("Destination").get<std::string>() +
                  (mount.at("RW").get<bool>() ? "" : " (ro)"));
  }
  const std::string r = repo_.string();
  const std::set<std::string> expected_mounts = {
      pty::container::home_volume_name("ws-secure") + " -> /home/node",
      (home_ / ".quorvane" / "hooks.jsonl").string() + " -> /home/node/.quorvane/hooks.jsonl",
      r + " -> " + r,
      (home_ / ".quorvane" / "sandbox" / "empty-hooks").string() + " -> " + r + "/.git/hooks (ro)",
      r + "/.git -> " + r + "/.git",
      r + "/.git/config -> " + r + "/.git/config (ro)",
  };
  EXPECT_EQ(mounts, expected_mounts);

  // Typing and resizing reach the agent through the pane's own terminal.
  std::size_t mark = text.size();
  ASSERT_TRUE(handle.send_input(bytes_of("hello there\n")));
  read_until(output, text, "echo: hello there", mark);
  EXPECT_NE(text.find("echo: hello there", mark), std::string::npos) << text.substr(mark);
  // docker passes the new size on to the container's terminal on its own time, so ask until it arrived.
  ASSERT_TRUE(handle.resize(40, 120));
  mark = text.size();
  EXPECT_TRUE(eventually([&] {
    std::size_t asked = text.size();
    if (!handle.send_input(bytes_of("size\n"))) return false;
    read_until(output, text, "size=", asked);
    return text.find("size=40 120", asked) != std::string::npos;
  })) << text.substr(mark);

  // The agent can commit, but cannot change how git runs on the host.
  mark = text.size();
  ASSERT_TRUE(handle.send_input(bytes_of("git-probe\n")));
  read_until(output, text, "git folder: ", mark);
  EXPECT_NE(text.find("commit: ok", mark), std::string::npos) << text.substr(mark);
  EXPECT_NE(text.find("config: refused", mark), std::string::npos) << text.substr(mark);
  EXPECT_NE(text.find("hooks: refused", mark), std::string::npos) << text.substr(mark);
  EXPECT_NE(text.find("git folder: kept", mark), std::string::npos) << text.substr(mark);
  EXPECT_EQ(std::system(("git -C " + r + " -c safe.directory='*' log -1 --format=%an:%s | grep -qx 'Ada:from the sandbox'").c_str()), 0);
  EXPECT_EQ(std::system(("git -C " + r + " -c safe.directory='*' config core.hooksPath >/dev/null").c_str()) == 0, false);
  EXPECT_FALSE(fs::exists(repo_ / ".git" / "hooks" / "post-commit"));

  // The agent ends; the container's shell stays until it is left, and then the container is gone.
  mark = text.size();
  ASSERT_TRUE(handle.send_input(bytes_of("exit 0\n")));
  read_until(output, text, "$ ", mark);
  ASSERT_NE(text.find("$ ", mark), std::string::npos) << "no shell prompt after the agent: " << text.substr(mark);
  ASSERT_TRUE(handle.send_input(bytes_of("exit\n")));
  EXPECT_EQ(wait_exit(handle), 0);
  EXPECT_TRUE(eventually([&] { return !inspect(name); })) << "the container outlived its pane";

  // Both hook events reached the host's file through the bind mount.
  std::vector<std::string> events;
  std::istringstream lines(engine_testing::read_file(home_ / ".quorvane" / "hooks.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    auto record = nlohmann::json::parse(line);
    EXPECT_EQ(record.at("pane_id"), pane_id_);
    EXPECT_EQ(record.at("agent"), "claude");
    events.push_back(record.at("event"));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"SessionStart", "Stop"}));
}

TEST_F(ContainerEnginePane, KillingThePaneRemovesItsContainer) {
  auto spawned = pty::container::spawn_container(launch(), pane_id_, "ws-secure");
  ASSERT_TRUE(spawned) << spawned.error().message;
  auto& [handle, output] = *spawned;
  std::string text;
  read_until(output, text, "ready>");
  ASSERT_NE(text.find("ready>"), std::string::npos) << text;
  const std::string name = pty::container::container_name(pane_id_);
  ASSERT_TRUE(inspect(name));

  handle.kill();
  EXPECT_EQ(wait_exit(handle), 1);
  EXPECT_TRUE(eventually([&] { return !inspect(name); })) << "still listed: " << listed_by_label();
}

TEST_F(ContainerEnginePane, ContainersOfADeadDesktopProcessAreSweptAtTheNextStart) {
  // A stand-in desktop process opens a secure pane, and then it and its pane's processes are killed outright,
  // as when the whole application is killed: a docker client that gets no chance to clean up leaves its
  // container running.
  const std::string orphan_pane = "0rphan00-1111-4222-8333-444455556666";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t desktop = fork();
  ASSERT_GE(desktop, 0);
  if (desktop == 0) {
    auto spawned = pty::container::spawn_container(launch(), orphan_pane, "ws-secure");
    if (!spawned) _exit(2);
    std::string text;
    read_until(spawned->output, text, "ready>");
    const std::uint32_t pane_pid = spawned->handle.pid().value_or(0);
    (void)!write(ready[1], &pane_pid, sizeof pane_pid);
    for (;;) pause();
  }
  close(ready[1]);
  std::uint32_t pane_pid = 0;
  ASSERT_EQ(read(ready[0], &pane_pid, sizeof pane_pid), static_cast<ssize_t>(sizeof pane_pid))
      << "the stand-in desktop could not start its pane";
  close(ready[0]);
  ASSERT_GT(pane_pid, 0u);
  kill(desktop, SIGKILL);
  kill(-static_cast<pid_t>(pane_pid), SIGKILL);
  waitpid(desktop, nullptr, 0);
  const std::string orphan = pty::container::container_name(orphan_pane);

  // A pane of this live process stays.
  auto live = pty::container::spawn_container(launch(), pane_id_, "ws-secure");
  ASSERT_TRUE(live) << live.error().message;
  std::string text;
  read_until(live->output, text, "ready>");
  const std::string kept = pty::container::container_name(pane_id_);
  ASSERT_TRUE(inspect(kept));
  ASSERT_TRUE(inspect(orphan)) << "the crashed process's container is already gone; nothing to sweep";

  EXPECT_EQ(pty::container::remove_orphaned_containers(engine_.docker), 1u);
  EXPECT_FALSE(inspect(orphan));
  EXPECT_TRUE(inspect(kept));
  const std::string listed = listed_by_label();
  EXPECT_NE(listed.find(kept + "\n"), std::string::npos) << listed;
  EXPECT_EQ(listed.find(orphan + "\n"), std::string::npos) << listed;

  live->handle.kill();
  EXPECT_TRUE(eventually([&] { return !inspect(kept); }));
}

// On an engine without the sandbox image the pane builds the real recipe, whose base image cannot be had here.
class BareEnginePane : public SecurePaneTest {
 protected:
  BareEnginePane() { with_image_ = false; }
};

TEST_F(BareEnginePane, AFailedImageBuildStaysInThePaneAndEndsIt) {
  auto spawned = pty::container::spawn_container(launch(), pane_id_, "ws-secure");
  ASSERT_TRUE(spawned) << spawned.error().message;
  auto& [handle, output] = *spawned;
  std::string text;
  read_until(output, text, "the agent was not started.");
  const std::size_t notice = text.find("Quorvane secure mode: building the sandbox image (first run only, a few minutes)...");
  const std::size_t step = text.find("Sending build context to Docker daemon");
  const std::size_t failure = text.find("\r\nSandbox image build failed; the agent was not started.\r\n");
  EXPECT_NE(notice, std::string::npos) << text;
  EXPECT_NE(step, std::string::npos) << "docker's own build output is shown: " << text;
  EXPECT_NE(failure, std::string::npos) << text;
  EXPECT_TRUE(notice < step && step < failure) << text;
  EXPECT_EQ(wait_exit(handle), 1);
  EXPECT_EQ(listed_by_label(), "");
}

}  // namespace
}  // namespace desktop
