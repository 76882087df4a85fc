#include "pty/pty_handle.h"

#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "pty/process_tree.h"
#include "pty/pty_test_support.h"

namespace pty {
namespace {

using namespace std::chrono_literals;
using testing::bytes_of;
using testing::read_to_end;
using testing::read_until;
using testing::wait_exit;

PtyCommand sh(const std::string& script) {
  PtyCommand command("/bin/sh");
  command.args = {"-c", script};
  return command;
}

// Uses EXPECT because ASSERT needs a function returning void; on a failed start the message is
// recorded before `value()` is called on the error.
SpawnedPty start(const PtyCommand& command, std::uint16_t rows = 24, std::uint16_t cols = 80) {
  auto spawned = spawn_pty_child(command, rows, cols, std::nullopt, std::nullopt);
  EXPECT_TRUE(spawned.has_value()) << (spawned ? "" : spawned.error().message);
  return std::move(spawned).value();
}

TEST(PtyHandle, ExitIsReducedToCleanOrNotAndReportedExactlyOnce) {
  struct Case {
    const char* script;
    std::int32_t expected;
  };
  // `$$` is the shell itself, so the last two cases die by a signal. `run_waiter` maps a normal
  // exit with status 0 to 0 and everything else to 1, so status 3 also arrives as 1.
  const Case cases[] = {{"exit 0", 0}, {"exit 3", 1}, {"kill -TERM $$", 1}, {"kill -KILL $$", 1}};
  for (const auto& c : cases) {
    auto pane = start(sh(c.script));
    auto code = wait_exit(pane.handle);
    EXPECT_EQ(code, c.expected) << c.script;
    EXPECT_FALSE(pane.handle.poll_exit().has_value()) << c.script << ": reported twice";
    // The exit can be reported while output is still queued; only draining to the end makes
    // `closed()` hold.
    read_to_end(pane.output);
    EXPECT_TRUE(pane.output.closed()) << c.script;
  }
}

TEST(PtyHandle, PollExitBeforeTheExitReportsNothingAndKillEndsTheChild) {
  auto pane = start(sh("sleep 30"));
  EXPECT_FALSE(pane.handle.poll_exit().has_value());
  pane.handle.kill();
  EXPECT_EQ(wait_exit(pane.handle), 1);
  // The child is already reaped here, so `kill_pane_family` sweeps its old session only if no
  // process now has that id.
  pane.handle.kill();  // killing an ended pane again is harmless
}

TEST(PtyHandle, OutputArrivesWholeInOrderInChunksOfAtMost4096Bytes) {
  // 300000 bytes is more than the 512-chunk queue holds when the reader outruns us.
  auto pane = start(sh("head -c 300000 /dev/zero | tr '\\0' 'q'; printf END"));
  std::size_t total = 0, largest = 0;
  std::string tail;
  while (auto chunk = pane.output.receive()) {
    total += chunk->size();
    largest = std::max(largest, chunk->size());
    tail.append(chunk->begin(), chunk->end());
    if (tail.size() > 16) tail.erase(0, tail.size() - 16);
  }
  // 300000 filler bytes plus the 3 of "END". The output holds no newline, which the terminal could
  // expand to two bytes and so change the count.
  EXPECT_EQ(total, 300003u);
  EXPECT_LE(largest, 4096u);
  EXPECT_EQ(tail.substr(tail.size() - 3), "END");
  EXPECT_EQ(wait_exit(pane.handle), 0);
}

TEST(PtyHandle, StartsAtTheRequestedSizeAndResizesAsGiven) {
  // Each `read line` holds the shell until a newline is typed, so a resize is in place before the
  // next `stty size` runs. Waiting for the first size matters too: a resize sent earlier could
  // overtake it.
  auto pane = start(sh("stty size; read line; stty size; read line; stty size"), 33, 101);
  EXPECT_NE(read_until(pane.output, "33 101").find("33 101"), std::string::npos);
  ASSERT_TRUE(pane.handle.resize(50, 140));
  ASSERT_TRUE(pane.handle.send_input(bytes_of("\n")));
  EXPECT_NE(read_until(pane.output, "50 140").find("50 140"), std::string::npos);
  ASSERT_TRUE(pane.handle.resize(0, 20)) << "0 rows goes to the terminal as it is";
  ASSERT_TRUE(pane.handle.send_input(bytes_of("\n")));
  EXPECT_NE(read_until(pane.output, "0 20").find("0 20"), std::string::npos);
  EXPECT_EQ(wait_exit(pane.handle), 0);
}

TEST(PtyHandle, InputReachesTheChildAndEmptyInputWritesNothing) {
  // The "got:" prefix comes only from the script, so an echo of the typed text cannot satisfy the
  // check even if input arrives before echo is off.
  auto pane = start(sh("stty -echo; read a; echo \"got:$a\""));
  ASSERT_TRUE(pane.handle.send_input({}));
  ASSERT_TRUE(pane.handle.send_input(bytes_of("hello pane\n")));
  EXPECT_NE(read_to_end(pane.output).find("got:hello pane"), std::string::npos);
  EXPECT_EQ(wait_exit(pane.handle), 0);
}

TEST(PtyHandle, FirstInputIsTypedBeforeTheStartReturns) {
  // Echo stays on here, so "typed" alone would prove nothing; "first:typed" shows that the shell
  // read the line.
  auto spawned = spawn_pty_child(sh("read a; echo \"first:$a\""), 24, 80, std::string("typed\n"), std::nullopt);
  ASSERT_TRUE(spawned);
  EXPECT_NE(read_to_end(spawned->output).find("first:typed"), std::string::npos);
}

TEST(PtyHandle, ChildIsSessionLeaderWithTheTerminalAndEnvironmentAndFolderAsGiven) {
  testing::TempDir dir;
  PtyCommand command = sh("echo \"sid=$(ps -o sid= -p $$ | tr -d ' ') pid=$$ tty=$(tty) pwd=$(pwd) v=$PANE_VAR\"");
  command.cwd = dir.path();
  command.set_env("PANE_VAR", "first");
  command.set_env("PANE_VAR", "second");
  auto pane = start(command);
  std::string out = read_to_end(pane.output);
  auto pid = std::to_string(*pane.handle.pid());
  // `$$` is the shell's own id. Its session id matches because `exec_child` calls `setsid` before
  // the exec, and both must equal the id the handle reports.
  EXPECT_NE(out.find("sid=" + pid + " pid=" + pid), std::string::npos) << out;
  EXPECT_NE(out.find("tty=/dev/pts/"), std::string::npos) << out;
  // The temporary folder may be reached through a symbolic link, so the expected path is resolved
  // before comparing.
  EXPECT_NE(out.find("pwd=" + std::filesystem::canonical(dir.path()).string()), std::string::npos) << out;
  EXPECT_NE(out.find("v=second"), std::string::npos) << out;
}

// Zombies count as well, since `list_processes` keeps them; a failed child that was never waited
// for would therefore show up.
std::size_t child_count() {
  std::size_t count = 0;
  for (const auto& process : list_processes()) count += process.parent == ::getpid();
  return count;
}

TEST(PtyHandle, AProgramThatCannotStartFailsTheStartAndLeavesNothingRunning) {
  auto baseline = testing::stable_thread_count();
  auto children = child_count();
  // A missing absolute path, a bare name to be looked up in PATH, and a file that exists but is no
  // program: each must fail the start with the same message prefix.
  for (const char* program : {"/nonexistent/agent", "no-such-agent-anywhere", "/etc/hostname"}) {
    auto spawned = spawn_pty_child(PtyCommand(program), 24, 80, std::nullopt, std::nullopt);
    ASSERT_FALSE(spawned) << program;
    EXPECT_NE(spawned.error().message.find("failed to start"), std::string::npos) << spawned.error().message;
  }
  // Compared at once, without settling, because `spawn_pty_child` starts its threads only after
  // the child has started successfully.
  EXPECT_EQ(testing::thread_count(), baseline);
  EXPECT_EQ(child_count(), children) << "a failed start left a child behind";
}

TEST(PtyHandle, AChildThatClosesItsOutputButKeepsRunningClosesTheQueueWithoutAnExit) {
  // With descriptors 0 to 2 closed nothing holds the child's side of the terminal, so the reader's
  // read ends and closes the queue, while the waiter still blocks on the living process.
  auto pane = start(sh("exec 0<&- 1>&- 2>&-; sleep 30"));
  read_to_end(pane.output);
  EXPECT_TRUE(pane.output.closed());
  EXPECT_FALSE(pane.handle.poll_exit().has_value());
  pane.handle.kill();
  EXPECT_EQ(wait_exit(pane.handle), 1);
}

TEST(PtyHandle, ReaderAndWaiterThreadsEndWithTheChild) {
  auto baseline = testing::stable_thread_count();
  {
    auto pane = start(sh("sleep 30"));
    // One reader and one waiter per pane.
    EXPECT_EQ(testing::thread_count(), baseline + 2);
    pane.handle.kill();
    wait_exit(pane.handle);
    read_to_end(pane.output);
  }
  // Both threads are detached and cannot be joined, so the count is given time to fall back.
  EXPECT_TRUE(testing::settles_at_threads(baseline));
}

// Waits up to `kPatience` for the file to appear. If it never does, the list is empty and the
// caller's size check fails.
std::vector<pid_t> read_pids(const std::filesystem::path& file) {
  auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  std::ifstream in(file);
  std::vector<pid_t> pids;
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

TEST(PtyHandle, KillEndsTheWholeFamilyEvenMembersThatLeftTheGroupOrSession) {
  testing::TempDir dir;
  auto pid_file = dir.path() / "family";
  // Started directly (not through a shell) the stand-in is the session leader itself.
  PtyCommand command(testing::standin_agent().string());
  command.args = {"family", pid_file.string()};
  auto family = start(command);
  auto grandchildren = read_pids(pid_file);
  ASSERT_EQ(grandchildren.size(), 4u);
  // Without this check, members that had died early would pass as killed below.
  for (pid_t pid : grandchildren) ASSERT_TRUE(testing::alive(pid)) << pid;

  // `pane_family` follows parent links as well as session ids, so leaving the group or the session
  // alone does not take a member out of reach.
  family.handle.kill();
  EXPECT_EQ(wait_exit(family.handle), 1);
  EXPECT_TRUE(testing::all_gone(grandchildren));
  read_to_end(family.output);
  EXPECT_TRUE(family.output.closed()) << "no member may still hold the terminal";
}

TEST(PtyHandle, KillOfASecurePaneStartsTheContainerRemovalEvenWhenTheChildIsGone) {
  testing::TempDir dir;
  auto docker = dir.path() / "docker";
  auto log = dir.path() / "calls";
  std::ofstream(docker) << "#!/bin/sh\necho \"$@\" >> '" << log.string() << "'\n";
  std::filesystem::permissions(docker, std::filesystem::perms::owner_all);
  auto spawned = spawn_pty_child(sh("exit 0"), 24, 80, std::nullopt, ContainerCleanup{docker.string(), "quorvane-abc"});
  ASSERT_TRUE(spawned);
  // Waiting for the exit first makes both kills act on a child that is already reaped; the removal
  // must not depend on it being alive.
  ASSERT_EQ(wait_exit(spawned->handle), 0);
  spawned->handle.kill();
  spawned->handle.kill();
  auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
  std::string calls;
  // Removals run on detached threads, so the log is reread until both lines are there. The lines
  // are identical, so their order does not matter.
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(log);
    calls.assign(std::istreambuf_iterator<char>(in), {});
    if (calls == "rm -f quorvane-abc\nrm -f quorvane-abc\n") break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(calls, "rm -f quorvane-abc\nrm -f quorvane-abc\n") << "each kill starts one removal";
}

TEST(ProcessTree, FamilyHoldsDescendantsAndSessionMembersButNotOthers) {
  // Fields are pid, parent, group, session and state.
  std::vector<ProcessRecord> processes = {
      {100, 1, 100, 100, 'S'},  // leader
      {101, 100, 101, 100, 'S'},  // child in its own group
      {102, 101, 102, 102, 'S'},  // grandchild in its own session
      {103, 1, 103, 100, 'S'},  // orphan still in the session
      {104, 1, 104, 104, 'S'},  // unrelated
      {105, 100, 100, 100, 'Z'},  // dead child
  };
  // 102 is found through its parent 101 despite its own session, and 103 through session 100
  // although its parent is 1. 104 has neither link, and 105 is dropped as a zombie. The result is
  // sorted, so it can be compared directly.
  EXPECT_EQ(pane_family(100, processes), (std::vector<pid_t>{100, 101, 102, 103}));
  // The leader is always a candidate, but 200 has no record in the table and is dropped, leaving
  // an empty family.
  EXPECT_EQ(pane_family(200, processes), std::vector<pid_t>{});
}

}  // namespace
}  // namespace pty
