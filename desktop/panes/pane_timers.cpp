#include "desktop/panes/pane_timers.h"

#include <condition_variable>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace desktop {
namespace {

class TimerThread {
 public:
  TimerThread() : thread_([this] { run(); }) { thread_.detach(); }

  void add(PaneClock::time_point deadline, std::function<void()> callback) {
    {
      std::lock_guard lock(mutex_);
      timers_.push(Timer{deadline, next_sequence_++, std::move(callback)});
    }
    changed_.notify_one();
  }

 private:
  struct Timer {
    PaneClock::time_point deadline;
    std::uint64_t sequence;  // keeps timers of equal deadlines in the order they were added
    std::function<void()> callback;
    bool operator>(const Timer& other) const {
      return deadline != other.deadline ? deadline > other.deadline : sequence > other.sequence;
    }
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (timers_.empty()) {
        changed_.wait(lock);
        continue;
      }
      auto deadline = timers_.top().deadline;
      if (PaneClock::now() < deadline) {
        changed_.wait_until(lock, deadline);
        continue;
      }
      auto callback = std::move(const_cast<Timer&>(timers_.top()).callback);
      timers_.pop();
      lock.unlock();
      callback();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;  // guarded by mutex_
  std::uint64_t next_sequence_ = 0;                                        // guarded by mutex_
  std::thread thread_;
};

}  // namespace

void run_at(PaneClock::time_point deadline, std::function<void()> callback) {
  // Lives for the whole process, like the panes it serves; never destroyed, so no exit-time ordering.
  static TimerThread* timers = new TimerThread();
  timers->add(deadline, std::move(callback));
}

}  // namespace desktop
