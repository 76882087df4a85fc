// The back end's task runtime: a worker pool for asynchronous commands and background tasks, and a
// separate blocking pool for work that waits on the outside world (git, docker, file scans, pane writes),
// so that slow external programs never starve command tasks.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <future>
#include <memory>
#include <type_traits>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace desktop {

// Thread-safe. Destroying it waits for queued work to finish.
class Runtime {
 public:
  Runtime(std::size_t worker_threads, std::size_t blocking_threads)
      : workers_(worker_threads), blocking_(blocking_threads) {}

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread; nothing waits for it.
  void spawn(std::function<void()> task) { asio::post(workers_, std::move(task)); }

  // Runs `task` on a worker after every task spawned earlier under the same key has finished: tasks of one
  // key start in the order they were spawned and never overlap; tasks of different keys run side by side.
  void spawn_ordered(const std::string& key, std::function<void()> task) {
    {
      std::lock_guard lock(ordered_lock_);
      auto& queue = ordered_[key];
      queue.push_back(std::move(task));
      if (queue.size() > 1) return;  // the key's drainer is already on its way
    }
    spawn([this, key] { drain_ordered(key); });
  }

  // Runs `task` on the blocking pool; nothing waits for it.
  void spawn_blocking(std::function<void()> task) { asio::post(blocking_, std::move(task)); }

  // Runs `job` on the blocking pool and waits for its result.
  template <class Job>
  auto run_blocking(Job job) -> std::invoke_result_t<Job> {
    using Value = std::invoke_result_t<Job>;
    auto task = std::make_shared<std::packaged_task<Value()>>(std::move(job));
    auto result = task->get_future();
    asio::post(blocking_, [task] { (*task)(); });
    return result.get();
  }

 private:
  // Runs the key's tasks one after the other until its queue is empty, then forgets the key.
  void drain_ordered(const std::string& key) {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(ordered_lock_);
        task = ordered_[key].front();
      }
      task();
      std::lock_guard lock(ordered_lock_);
      auto found = ordered_.find(key);
      found->second.pop_front();
      if (found->second.empty()) {
        ordered_.erase(found);
        return;
      }
    }
  }

  std::mutex ordered_lock_;
  std::map<std::string, std::deque<std::function<void()>>> ordered_;  // guarded by ordered_lock_
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace desktop
