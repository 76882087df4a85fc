// Microphone capture: one capture thread per recording opens the chosen device, moves every delivered
// sample into the recording's capture buffer (capped at 300 s) and publishes the input level at most every
// 33 ms. The buffer holds the device's own interleaved samples; conversion happens on the recognition side.
//
// The audio callback never blocks: it writes into a lock-free ring sized before the stream starts and
// records the chunk's level, and the capture thread moves the ring into the buffer and emits the level
// events. So the callback never waits for the live loop's copy, never grows a vector and never emits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "voice/audio_input.h"

namespace voice {

// Sends an event to every window of the program.
using EmitEvent = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

// The samples of one recording. Lock order: a recording's StreamState before its CaptureBuffer.
struct CaptureBuffer {
  std::mutex lock;
  std::vector<float> samples;  // guarded by lock; interleaved frames at the device's rate
};

// Raised once to end a capture thread or a live loop; waiters wake at once.
class StopSignal {
 public:
  void raise();
  bool raised() const { return raised_.load(std::memory_order_relaxed); }
  // Waits up to `timeout`; true when the signal is (or was already) raised.
  bool wait_for(std::chrono::milliseconds timeout);
  const std::atomic<bool>& flag() const { return raised_; }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::atomic<bool> raised_{false};
};

struct CaptureFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t samples_per_second() const { return std::uint64_t(sample_rate) * std::max<std::uint16_t>(channels, 1); }
};

struct CaptureLimits {
  std::uint64_t ceiling_secs = 300;  // bounds memory: 300 s of 48 kHz stereo is about 115 MB
  std::uint64_t reserve_secs = 30;   // reserved before the stream starts, so short recordings never grow
  std::chrono::milliseconds level_interval{33};
  std::chrono::milliseconds drain_interval{5};  // how often the ring is moved into the buffer
  std::uint64_t ring_secs = 4;                  // how far the capture thread may fall behind the device
};

// The capture thread's body. Reports the opened format (or the reason it could not open) through `ready`,
// then captures until `stop` is raised; the stream is dropped before it returns.
void run_capture_thread(const AudioHostFactory& hosts, EmitEvent emit, std::shared_ptr<CaptureBuffer> buffer,
                        std::shared_ptr<StopSignal> stop, std::promise<core::Result<CaptureFormat>> ready,
                        CaptureLimits limits = {});

// The names of the input-capable devices, in the library's order; empty (and a WARN line) when the listing
// fails. Reads the device list afresh.
std::vector<std::string> list_input_devices(const AudioHostFactory& hosts);

// Input level of a chunk for the bar: RMS × 8, capped at 1.
float chunk_level(const float* samples, std::size_t count);
float chunk_level(const std::int16_t* samples, std::size_t count);

}  // namespace voice
