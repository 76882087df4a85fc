#include "pty/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace pty {
namespace {

// /proc/<pid>/stat: "pid (comm) state ppid pgrp session ..."; comm may itself hold ") ", so the fields
// are read after the last ')'.
bool read_stat(pid_t pid, ProcessRecord& record) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  ssize_t length = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (length <= 0) return false;
  buffer[length] = '\0';
  const char* close_paren = std::strrchr(buffer, ')');
  if (close_paren == nullptr) return false;
  int parent = 0, group = 0, session = 0;
  char state = '?';
  if (std::sscanf(close_paren + 1, " %c %d %d %d", &state, &parent, &group, &session) != 4) return false;
  record = ProcessRecord{pid, parent, group, session, state};
  return true;
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::vector<ProcessRecord> list_processes() {
  std::vector<ProcessRecord> processes;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return processes;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    ProcessRecord record;
    if (read_stat(static_cast<pid_t>(pid), record)) processes.push_back(record);
  }
  ::closedir(proc);
  return processes;
}

std::vector<pid_t> pane_family(pid_t leader, const std::vector<ProcessRecord>& processes) {
  std::unordered_multimap<pid_t, pid_t> children;
  for (const auto& p : processes) children.emplace(p.parent, p.pid);

  std::unordered_set<pid_t> family;
  std::vector<pid_t> pending{leader};
  for (const auto& p : processes) {
    if (p.session == leader) pending.push_back(p.pid);
  }
  while (!pending.empty()) {
    pid_t pid = pending.back();
    pending.pop_back();
    if (!family.insert(pid).second) continue;
    auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) pending.push_back(it->second);
  }

  std::unordered_map<pid_t, char> states;
  for (const auto& p : processes) states.emplace(p.pid, p.state);
  const pid_t self = ::getpid();
  std::vector<pid_t> live;
  for (pid_t pid : family) {
    auto state = states.find(pid);
    if (state == states.end() || state->second == 'Z' || pid == self || pid <= 1) continue;
    live.push_back(pid);
  }
  std::sort(live.begin(), live.end());
  return live;
}

void kill_pane_family(pid_t leader, bool leader_reaped) {
  if (leader <= 1) return;
  // Once the leader is reaped its id is free for reuse; a live process under that id means the old
  // session is empty (the kernel keeps an id reserved while a session or group still uses it).
  if (leader_reaped && process_exists(leader)) return;

  std::unordered_set<pid_t> stopped;
  // A few rounds settle even a forking family: every round stops all members found so far.
  for (int round = 0; round < 8; ++round) {
    std::vector<pid_t> family = pane_family(leader, list_processes());
    bool grew = false;
    for (pid_t pid : family) {
      if (stopped.insert(pid).second) {
        ::kill(pid, SIGSTOP);
        grew = true;
      }
    }
    if (!grew) break;
  }
  if (!leader_reaped) ::kill(-leader, SIGKILL);
  for (pid_t pid : stopped) ::kill(pid, SIGKILL);
}

}  // namespace pty
