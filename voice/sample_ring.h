// A single-producer single-consumer ring of samples: the audio callback pushes, the capture thread pops.
// Neither side ever blocks or allocates after construction.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

namespace voice {

class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity) : slots_(capacity + 1) {}

  // Stores as many samples as fit, converted by `convert`; returns how many were stored.
  template <class T, class Convert>
  std::size_t push(const T* samples, std::size_t count, Convert convert) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    const std::size_t size = slots_.size();
    const std::size_t free = (tail + size - head - 1) % size;
    const std::size_t stored = count < free ? count : free;
    std::size_t at = head;
    for (std::size_t i = 0; i < stored; ++i) {
      slots_[at] = convert(samples[i]);
      if (++at == size) at = 0;
    }
    head_.store(at, std::memory_order_release);
    return stored;
  }

  // Hands every stored sample to `sink` as at most two contiguous runs, oldest first.
  template <class Sink>
  std::size_t pop_all(Sink sink) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    if (head == tail) return 0;
    std::size_t taken;
    if (head > tail) {
      sink(&slots_[tail], head - tail);
      taken = head - tail;
    } else {
      sink(&slots_[tail], slots_.size() - tail);
      if (head > 0) sink(&slots_[0], head);
      taken = slots_.size() - tail + head;
    }
    tail_.store(head, std::memory_order_release);
    return taken;
  }

 private:
  std::vector<float> slots_;
  std::atomic<std::size_t> head_{0};  // next slot the producer writes
  std::atomic<std::size_t> tail_{0};  // next slot the consumer reads
};

}  // namespace voice
