// Ending everything a pane started. A process-group signal alone misses the processes an agent moves
// into their own group or session (job-control shells, dev servers, daemons), so the pane's whole
// family is found in /proc and stopped before it is killed: stopped processes cannot fork new ones
// while the family is being collected.
#pragma once

#include <sys/types.h>

#include <vector>

namespace pty {

struct ProcessRecord {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  char state = '?';  // 'Z' for a zombie, which is already dead
};

// Every process visible in /proc, read from /proc/<pid>/stat. Processes that vanish while being read
// are skipped.
std::vector<ProcessRecord> list_processes();

// The live processes of a pane whose session leader is `leader`: the leader, its descendants (also
// those that left its group or session) and every member of its session. Zombies and this process
// itself are left out.
std::vector<pid_t> pane_family(pid_t leader, const std::vector<ProcessRecord>& processes);

// Sends SIGKILL to the pane's whole family, freezing it with SIGSTOP first so that no member can fork
// away while it is collected. `leader_reaped` says the leader has already been waited for: its id may
// then belong to an unrelated process, so only its old session is swept, and only when no process with
// that id exists. Never fails; processes that are already gone are ignored.
void kill_pane_family(pid_t leader, bool leader_reaped);

}  // namespace pty
