// A stand-in audio library for tests and benchmarks, behind the same seam as PortAudio. It plays a given
// sequence of samples through the data callback from its own thread, in chunks, at real time or faster,
// and can misbehave on request (unreadable names, a failing listing, a format capture does not take).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voice/audio_input.h"

namespace voice {

struct StandInDevice {
  std::optional<std::string> name;  // none: the name cannot be read
  StreamConfig config;
  std::vector<float> samples;          // what the device delivers (as float, converted for i16 devices)
  std::size_t chunk_frames = 512;
  double speed = 1.0;                  // 1: real time; 100: a hundred seconds of audio a second
  bool loop = false;                   // start over at the end instead of delivering silence
};

struct StandInSetup {
  std::vector<StandInDevice> devices;
  std::optional<std::size_t> default_device;  // index into devices
  bool listing_fails = false;
};

// What a stand-in stream measured, for benchmarks: the longest time one callback took.
struct StandInStats {
  std::atomic<std::int64_t> max_callback_ns{0};
  std::atomic<std::uint64_t> callbacks{0};
};

AudioHostFactory stand_in_host_factory(std::shared_ptr<const StandInSetup> setup,
                                       std::shared_ptr<StandInStats> stats = nullptr);

}  // namespace voice
