// The bounded queue that carries a pane's terminal output from its reader thread to its output task.
//
// The reader is the only sender; the output task the only receiver. A full queue makes the sender wait,
// which stops it reading the terminal, which in turn makes the terminal hold back the agent: output is
// never dropped, only slowed. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pty {

// One read of the terminal: 1 to 4096 bytes.
using Chunk = std::vector<std::uint8_t>;

// 512 reads of 4096 bytes: at most 2 MiB waits per pane.
inline constexpr std::size_t kOutputQueueCapacity = 512;

class OutputQueue {
 public:
  explicit OutputQueue(std::size_t capacity = kOutputQueueCapacity) : capacity_(capacity) {}

  struct Sent {
    bool delivered;  // false once the receiver is gone (the chunk is dropped: nobody will read it)
    bool was_empty;  // the receiver may be idle and needs `wake` to see this chunk
  };
  // Sender side. Waits while the queue is full. Does not wake the receiver: the sender decides when,
  // so that a burst of reads costs one wake-up rather than one per chunk.
  Sent send(Chunk chunk);
  // No more chunks will be sent; the queue reads as closed once drained.
  void close_sender();

  // Receiver side. `receive` waits for a chunk; none once the queue is closed and drained.
  std::optional<Chunk> receive();
  std::optional<Chunk> try_receive();
  // True when the sender has closed and every chunk has been received.
  bool closed() const;
  // The receiver is gone: a waiting sender wakes and fails, later sends fail at once.
  void close_receiver();

  // `wakeup` runs (on the caller's thread) when `wake` is called and when the queue closes; it must be
  // cheap and must not call back into the queue's sender side. Setting it runs it once, so a chunk that
  // arrived before it was set is not missed.
  void set_wakeup(std::function<void()> wakeup);
  void wake();

 private:
  std::shared_ptr<const std::function<void()>> current_wakeup() const;

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable ready_;
  std::deque<Chunk> chunks_;                                // guarded by mutex_
  bool sender_closed_ = false;                              // guarded by mutex_
  bool receiver_closed_ = false;                            // guarded by mutex_
  std::shared_ptr<const std::function<void()>> wakeup_;     // guarded by mutex_
};

// The receiving end handed to a pane's consumer. Dropping it closes the receiving side, so a reader that
// waits for room ends instead of waiting forever.
class OutputReceiver {
 public:
  explicit OutputReceiver(std::shared_ptr<OutputQueue> queue) : queue_(std::move(queue)) {}
  OutputReceiver(OutputReceiver&&) = default;
  OutputReceiver& operator=(OutputReceiver&& other) noexcept;
  OutputReceiver(const OutputReceiver&) = delete;
  OutputReceiver& operator=(const OutputReceiver&) = delete;
  ~OutputReceiver();

  std::optional<Chunk> receive() { return queue_->receive(); }
  std::optional<Chunk> try_receive() { return queue_->try_receive(); }
  bool closed() const { return queue_->closed(); }
  void set_wakeup(std::function<void()> wakeup) { queue_->set_wakeup(std::move(wakeup)); }
  // Closes the receiving side now and throws away what is queued.
  void close();

 private:
  std::shared_ptr<OutputQueue> queue_;
};

}  // namespace pty
