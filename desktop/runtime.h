// The back end's task runtime: a worker pool for asynchronous commands and background tasks, and a
// separate blocking pool for work that waits on the outside world (git, docker, file scans, pane writes),
// so that slow external programs never starve command tasks.
#pragma once

#include <cstddef>
#include <functional>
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
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace desktop
