// The back end's task runtime: a worker pool for asynchronous commands and background tasks, and a
// separate blocking pool for work that waits on the outside world (git, docker, file scans, pane writes),
// so that slow external programs never starve command tasks. Workers never wait for the blocking pool:
// work handed to it carries its own continuation.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace desktop {

// Thread-safe. Destroying it waits for queued work to finish.
class Runtime {
 public:
  // A task of an ordering lane. It calls `finished` exactly once, from any thread, when its effect is
  // complete, which may be after it returns (when it handed the rest of its work to the blocking pool).
  using LaneTask = std::function<void(std::function<void()> finished)>;

  Runtime(std::size_t worker_threads, std::size_t blocking_threads)
      : workers_(worker_threads), blocking_(blocking_threads) {}

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread; nothing waits for it.
  void spawn(std::function<void()> task) { asio::post(workers_, std::move(task)); }

  // Starts `task` on a worker once every task spawned earlier under the same key has finished: tasks of
  // one key take effect in the order they were spawned and never overlap; tasks of different keys run
  // side by side.
  void spawn_ordered(const std::string& key, LaneTask task) {
    {
      std::lock_guard lock(ordered_lock_);
      auto& queue = ordered_[key];
      queue.push_back(std::move(task));
      if (queue.size() > 1) return;  // the key's lane is busy; its current task starts this one when done
    }
    start_front(key);
  }

  // Runs `task` on the blocking pool; nothing waits for it.
  void spawn_blocking(std::function<void()> task) { asio::post(blocking_, std::move(task)); }

 private:
  // Runs the key's first task on a worker; the task itself stays at the front, marking the lane busy.
  void start_front(const std::string& key) {
    spawn([this, key] {
      LaneTask task;
      {
        std::lock_guard lock(ordered_lock_);
        task = std::move(ordered_[key].front());
      }
      task([this, key] { finish_front(key); });
    });
  }

  // Drops the key's finished task and starts the next, or forgets the key when none is waiting.
  void finish_front(const std::string& key) {
    {
      std::lock_guard lock(ordered_lock_);
      auto found = ordered_.find(key);
      found->second.pop_front();
      if (found->second.empty()) {
        ordered_.erase(found);
        return;
      }
    }
    start_front(key);
  }

  std::mutex ordered_lock_;
  std::map<std::string, std::deque<LaneTask>> ordered_;  // guarded by ordered_lock_
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace desktop
