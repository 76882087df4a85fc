/*
 * Plays prepared samples through the capture callbacks from a thread of its own, so code above the
 * audio interface runs without hardware. The factory makes a host, the host lists the devices of a
 * shared setup and builds streams, and a stream delivers chunks from start() until it is
 * destroyed.
 */
#include "voice/testing/stand_in_input.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace voice {
namespace {

class StandInStream final : public InputStream {
 public:
  StandInStream(const StandInDevice& device, StreamCallbacks callbacks, std::shared_ptr<StandInStats> stats)
      : device_(device), callbacks_(std::move(callbacks)), stats_(std::move(stats)) {}
  // The flag is set under the lock so that the wake-up cannot fall between the player's check and
  // its wait. The join means no callback runs after destruction, so a stream must not be destroyed
  // from its own callback.
  ~StandInStream() override {
    {
      std::lock_guard lock(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (player_.joinable()) player_.join();
  }

  core::Result<void> start() override {
    player_ = std::thread([this] { play(); });
    return {};
  }

 private:
  void play() {
    const std::size_t channels = std::max<std::uint16_t>(device_.config.channels, 1);
    const std::size_t chunk = device_.chunk_frames * channels;
    // 512 frames at 48000 Hz last about 10.7 ms at speed 1 and about 0.107 ms at speed 100.
    const auto chunk_duration = std::chrono::duration<double>(double(device_.chunk_frames) /
                                                              device_.config.sample_rate / device_.speed);
    std::vector<float> floats(chunk);
    std::vector<std::int16_t> ints(chunk);
    std::size_t position = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stopping_) {
      for (std::size_t i = 0; i < chunk; ++i) {
        float value = 0;
        if (position < device_.samples.size()) value = device_.samples[position];
        ++position;
        // A loop may restart in the middle of a chunk. Without it the position runs past the end
        // and the rest is silence.
        if (device_.loop && position >= device_.samples.size()) position = 0;
        floats[i] = value;
        // Full scale maps 1.0 to 32767 and -1.0 to -32767; louder input is clamped, so -2.0
        // becomes -32768 and does not wrap round.
        ints[i] = static_cast<std::int16_t>(std::clamp(std::lround(value * 32767.0f), -32768l, 32767l));
      }
      auto began = std::chrono::steady_clock::now();
      if (device_.config.format == SampleFormat::i16) {
        callbacks_.on_i16(ints.data(), chunk);
      } else {
        callbacks_.on_f32(floats.data(), chunk);
      }
      if (stats_) {
        auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began);
        std::int64_t seen = stats_->max_callback_ns.load();
        // A failed exchange reloads `seen`, so the loop ends once a stored maximum is at least as
        // large, even when several streams share the statistics.
        while (took.count() > seen && !stats_->max_callback_ns.compare_exchange_weak(seen, took.count())) {
        }
        stats_->callbacks.fetch_add(1);
      }
      // The deadline advances from the previous one, not from now, so a slow callback does not
      // shift the schedule: late chunks follow at once until the stream has caught up.
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(chunk_duration);
      std::unique_lock lock(lock_);
      wake_.wait_until(lock, next, [this] { return stopping_.load(); });
    }
  }

  StandInDevice device_;
  StreamCallbacks callbacks_;
  std::shared_ptr<StandInStats> stats_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};
  std::thread player_;
};

class StandInHost final : public AudioHost {
 public:
  StandInHost(std::shared_ptr<const StandInSetup> setup, std::shared_ptr<StandInStats> stats)
      : setup_(std::move(setup)), stats_(std::move(stats)) {}

  core::Result<std::vector<DeviceInfo>> input_devices() override {
    if (setup_->listing_fails) return core::fail("the stand-in device list is unavailable");
    std::vector<DeviceInfo> devices;
    for (std::size_t i = 0; i < setup_->devices.size(); ++i) devices.push_back(info(i));
    return devices;
  }

  std::optional<DeviceInfo> default_input_device() override {
    // An index beyond the list counts as no default device.
    if (!setup_->default_device || *setup_->default_device >= setup_->devices.size()) return std::nullopt;
    return info(*setup_->default_device);
  }

  core::Result<StreamConfig> default_config(const DeviceInfo& device) override {
    // The id is the device's index, as info() assigns it; at() throws for an id outside the list.
    return setup_->devices.at(static_cast<std::size_t>(device.id)).config;
  }

  // The requested configuration is ignored: the stream plays in the device's own format.
  core::Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceInfo& device, const StreamConfig&,
                                                                StreamCallbacks callbacks) override {
    return std::unique_ptr<InputStream>(std::make_unique<StandInStream>(
        setup_->devices.at(static_cast<std::size_t>(device.id)), std::move(callbacks), stats_));
  }

 private:
  DeviceInfo info(std::size_t index) const { return DeviceInfo{int(index), setup_->devices[index].name}; }

  std::shared_ptr<const StandInSetup> setup_;
  std::shared_ptr<StandInStats> stats_;
};

}  // namespace

AudioHostFactory stand_in_host_factory(std::shared_ptr<const StandInSetup> setup, std::shared_ptr<StandInStats> stats) {
  // Every host made here shares the same setup and statistics, so the caller can read the totals
  // after the streams are gone.
  return [setup, stats]() -> core::Result<std::unique_ptr<AudioHost>> {
    return std::unique_ptr<AudioHost>(std::make_unique<StandInHost>(setup, stats));
  };
}

}  // namespace voice
