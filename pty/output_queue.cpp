/*
 * Passes chunks from one sending thread to one receiver under a single mutex, with one condition
 * for free room and one for waiting data. Closing either side releases whoever waits on the other.
 * Receivers that do not block are told through a callback, which runs outside the lock.
 */
#include "pty/output_queue.h"

namespace pty {

OutputQueue::Sent OutputQueue::send(Chunk chunk) {
  bool was_empty;
  {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return receiver_closed_ || chunks_.size() < capacity_; });
    if (receiver_closed_) return {false, false};
    was_empty = chunks_.empty();
    chunks_.push_back(std::move(chunk));
  }
  ready_.notify_one();
  return {true, was_empty};
}

void OutputQueue::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
  }
  ready_.notify_all();
  wake();
}

std::optional<Chunk> OutputQueue::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return !chunks_.empty() || sender_closed_; });
  // Being empty here means the sender has closed; chunks queued before that are still handed out
  // first.
  if (chunks_.empty()) return std::nullopt;
  Chunk chunk = std::move(chunks_.front());
  chunks_.pop_front();
  lock.unlock();
  room_.notify_one();
  return chunk;
}

std::optional<Chunk> OutputQueue::try_receive() {
  std::unique_lock lock(mutex_);
  if (chunks_.empty()) return std::nullopt;
  Chunk chunk = std::move(chunks_.front());
  chunks_.pop_front();
  lock.unlock();
  room_.notify_one();
  return chunk;
}

bool OutputQueue::closed() const {
  std::lock_guard lock(mutex_);
  return sender_closed_ && chunks_.empty();
}

void OutputQueue::close_receiver() {
  {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    chunks_.clear();
    // Dropping the callback also releases whatever it captured.
    wakeup_.reset();
  }
  room_.notify_all();
}

void OutputQueue::set_wakeup(std::function<void()> wakeup) {
  {
    std::lock_guard lock(mutex_);
    wakeup_ = std::make_shared<const std::function<void()>>(std::move(wakeup));
  }
  wake();
}

void OutputQueue::wake() {
  // The shared copy keeps the callback alive if it is replaced meanwhile, and running it unlocked
  // lets it call try_receive without deadlock.
  if (auto wakeup = current_wakeup()) (*wakeup)();
}

std::shared_ptr<const std::function<void()>> OutputQueue::current_wakeup() const {
  std::lock_guard lock(mutex_);
  return wakeup_;
}

OutputReceiver& OutputReceiver::operator=(OutputReceiver&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

OutputReceiver::~OutputReceiver() { close(); }

void OutputReceiver::close() {
  // A moved-from receiver holds no queue, so closing it does nothing.
  if (queue_) queue_->close_receiver();
}

}  // namespace pty
