// The registry of live panes, shared by every pane command and each pane's output task.
//
// Lock order (every user follows it): the registry's lock is taken before a pane's status lock or output
// lock; a pane's status lock and output lock are never held together; nobody waits for the registry while
// holding a pane lock.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace desktop {

struct PaneEntry;

struct PaneRegistry {
  std::shared_mutex lock;
  std::unordered_map<std::string, std::shared_ptr<PaneEntry>> panes;  // guarded by `lock`
};

}  // namespace desktop
