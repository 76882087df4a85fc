// The private Docker engine of the container tests and the stand-in sandbox image built on it.
//
// The engine is started by a ctest fixture (scripts/test-services/dockerd); its state folder comes in
// QUORVANE_TEST_DOCKER_STATE. Nothing can be pulled here, so the image is made from a local root filesystem
// ("quorvane-test-base") plus the build context's own files and a stand-in agent, and tagged with the exact
// reference the program computes, so the program finds it as its sandbox image.
#pragma once

#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "pty/container_docker.h"
#include "pty/container_env.h"
#include "pty/sandbox_image.h"
#include "pty/container_test_support.h"
#include "pty/themes.h"

namespace desktop::engine_testing {

namespace fs = std::filesystem;
using pty::container::testing::read_file;
using pty::container::testing::write_file;

struct Engine {
  fs::path state;
  std::string docker_host;
  fs::path docker;
};

// The engine of this test process, or the reason there is none (the test then skips with it).
inline std::variant<Engine, std::string> engine() {
  const char* state = std::getenv("QUORVANE_TEST_DOCKER_STATE");
  if (state == nullptr) return std::string("QUORVANE_TEST_DOCKER_STATE is not set; run these tests through ctest");
  if (fs::exists(fs::path(state) / "unavailable")) {
    return "no private Docker engine: " + read_file(fs::path(state) / "unavailable");
  }
  std::string host = read_file(fs::path(state) / "docker_host");
  while (!host.empty() && (host.back() == '\n' || host.back() == ' ')) host.pop_back();
  if (host.empty()) return std::string("the private Docker engine did not start (no docker_host file)");
  auto docker = pty::container::docker_path();
  if (!docker) return std::string("no docker command line");
  return Engine{state, host, *docker};
}

// Runs docker against the engine and answers its output, or none when it failed.
inline std::optional<std::string> docker_output(const Engine& engine, const std::vector<std::string>& args) {
  auto run = pty::container::run_docker(engine.docker, args, pty::container::Output::capture);
  if (!run || run->exit_status != 0) return std::nullopt;
  return run->output;
}

// Builds the stand-in sandbox image under the program's own reference when it is missing. Test processes
// run in parallel, so the build is serialised by a lock file in the engine's state folder.
inline ::testing::AssertionResult ensure_sandbox_image(const Engine& engine) {
  const std::string tag = pty::container::image_tag();
  int lock = ::open((engine.state / "image.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0) return ::testing::AssertionFailure() << "cannot open the image lock";
  ::flock(lock, LOCK_EX);
  auto close_lock = [&] { ::close(lock); };
  if (docker_output(engine, {"image", "inspect", tag})) {
    close_lock();
    return ::testing::AssertionSuccess();
  }
  const fs::path context = engine.state / "image-context";
  std::error_code ignored;
  fs::remove_all(context, ignored);
  fs::create_directories(context);
  write_file(context / "claude-hook-settings.json", pty::container::claude_hook_settings());
  (void)pty::themes::write_into_build_context(context);
  write_file(context / "init.bash", pty::container::init_script());
  write_file(context / "gitconfig", "[safe]\n\tdirectory = *\n");
  fs::copy_file(fs::path(QUORVANE_CONTAINER_FIXTURES) / "stand-in-agent", context / "stand-in-agent");
  // The same layout as the real recipe: files under /etc/quorvane, user node, /workspace, the same command.
  write_file(context / "Dockerfile",
             "FROM quorvane-test-base:latest\n"
             "COPY claude-hook-settings.json /etc/quorvane/claude-hook-settings.json\n"
             "COPY themes /etc/quorvane/themes\n"
             "COPY init.bash /etc/quorvane/init.bash\n"
             "COPY gitconfig /etc/gitconfig\n"
             "COPY stand-in-agent /usr/local/bin/claude\n"
             "USER node\n"
             "WORKDIR /workspace\n"
             "ENV QUORVANE_CONTAINER=1\n"
             "CMD [\"bash\", \"--init-file\", \"/etc/quorvane/init.bash\", \"-i\"]\n");
  auto built = pty::container::run_docker(engine.docker, {"build", "-q", "--network", "none", "-t", tag, context.string()});
  close_lock();
  if (!built || built->exit_status != 0) return ::testing::AssertionFailure() << "could not build " << tag;
  return ::testing::AssertionSuccess();
}

// Base of every engine test: skips with the reason when there is no engine, and points DOCKER_HOST at it
// for the program under test and for the docker commands the test runs itself.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = engine();
    if (auto* reason = std::get_if<std::string>(&found)) GTEST_SKIP() << *reason;
    engine_ = std::get<Engine>(found);
    docker_host_.emplace("DOCKER_HOST", engine_.docker_host);
  }

  Engine engine_;
  std::optional<pty::container::testing::ScopedEnv> docker_host_;
};

}  // namespace desktop::engine_testing
