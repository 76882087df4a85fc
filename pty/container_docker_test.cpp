/*
 * Tests the readiness probe and the orphan sweep without a docker engine, by putting a small shell
 * script in docker's place. The script chooses its behaviour from the first argument, so one test
 * can make a single question hang and another can record which removals were asked for.
 */
#include "pty/container_docker.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "pty/container_test_support.h"
#include "pty/sandbox_image.h"

namespace pty::container {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;

// A stand-in docker command line: `script` is the body of a shell script that sees docker's arguments.
fs::path stand_in_docker(const TempFolder& temp, const std::string& script) {
  const fs::path docker = temp.path() / "docker";
  testing::write_file(docker, "#!/bin/sh\n" + script);
  // The script is started as a program, so it needs the execute permission that a newly written
  // file lacks.
  fs::permissions(docker, fs::perms::owner_all);
  return docker;
}

TEST(DockerProbe, AnEngineThatNeverAnswersCountsAsNotRunningOnceTheLimitPasses) {
  struct Case {
    const char* name;
    std::string script;
    bool daemon_running;
    bool image_ready;
  };
  // A hanging script sleeps for 30 seconds, while each question may take 300 ms and the whole case
  // 5 seconds. Passing therefore shows that the child was abandoned, not waited for.
  const Case cases[] = {
      {"answers both", "exit 0\n", true, true},
      {"version hangs", "sleep 30\n", false, false},
      {"image inspect hangs", "[ \"$1\" = version ] && exit 0\nsleep 30\n", true, false},
      {"version fails", "exit 1\n", false, false},
  };
  for (const auto& c : cases) {
    TempFolder temp;
    const auto started = std::chrono::steady_clock::now();
    const Status status = status_of(stand_in_docker(temp, c.script), 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
    EXPECT_TRUE(status.available) << c.name;
    EXPECT_EQ(status.daemon_running, c.daemon_running) << c.name;
    EXPECT_EQ(status.image_ready, c.image_ready) << c.name;
    EXPECT_EQ(status.image, image_tag());
  }
}

TEST(DockerSweep, RemovesOnlyContainersWhoseDesktopProcessIsGone) {
  // A process id that surely belongs to nobody now: a child that has been reaped.
  pid_t gone = ::fork();
  // _exit leaves the child without running the exit handlers or flushing the buffers it inherited
  // from the test program.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);

  TempFolder temp;
  const fs::path removed = temp.path() / "removed";
  const fs::path docker = stand_in_docker(
      temp, "if [ \"$1\" = ps ]; then\n"
            "  echo \"c-dead " + std::to_string(gone) + "\"\n"
            "  echo \"c-live " + std::to_string(::getpid()) + "\"\n"
            "  echo \"c-odd not-a-pid\"\n"
            "  exit 0\n"
            "fi\n"
            "echo \"$@\" >> " + removed.string() + "\n");
  EXPECT_EQ(remove_orphaned_containers(docker), 1u);
  // One recorded line shows that the live and the unreadable owner led to no removal call at all.
  EXPECT_EQ(testing::read_file(removed), "rm -f c-dead\n");
}

}  // namespace
}  // namespace pty::container
