/*
 * Runs one recording from the choice of device to the last drained sample. The device callback
 * pushes samples into a ring and updates atomics; the capture thread, paced by a timed wait on the
 * stop signal, moves the ring into the locked buffer and emits levels. The ready promise is set
 * before that loop, with the format or with the first setup error. On a stop the stream is
 * destroyed before the final drain, so late samples still reach the buffer.
 */
#include "voice/capture.h"

#include <cmath>

#include "voice/sample_ring.h"
#include "voice/settings.h"
#include "voice/voice_log.h"

namespace voice {
namespace {

// Maps 32767 to 1.0; -32768 lands just below -1 and is not clamped.
constexpr float kI16Scale = 1.0f / 32767.0f;

// What the callback shares with the capture thread; owned by the capture thread for the stream's life.
struct CallbackShared {
  explicit CallbackShared(std::size_t ring_capacity) : ring(ring_capacity) {}
  SampleRing ring;
  // Holds the newest chunk's level only; a chunk that arrives before the next emit overwrites it.
  std::atomic<float> latest_level{0};
  // Tells the capture thread whether a level is new. The callback stores the level first and then
  // adds with release, so the acquire load in the loop sees a level at least as recent as the
  // count.
  std::atomic<std::uint64_t> chunks{0};
  std::atomic<std::uint64_t> overrun{0};  // samples the ring could not take
};

// The stored name must match exactly, and the first of several equal names wins. A failed listing
// is handled like a missing name: a warning, then the system default.
core::Result<DeviceInfo> choose_device(AudioHost& host) {
  if (auto stored = get_input_device()) {
    auto devices = host.input_devices();
    if (devices) {
      for (const auto& device : *devices) {
        if (device.name && *device.name == *stored) return device;
      }
    }
    log().warn("voice: selected input device '{}' not found, falling back to system default", *stored);
  }
  auto fallback = host.default_input_device();
  if (!fallback) return core::fail("no microphone input device found");
  return *fallback;
}

// Moves the ring into the buffer, keeping at most `cap` samples; true when any sample was discarded.
bool drain_into(SampleRing& ring, CaptureBuffer& buffer, std::uint64_t cap) {
  bool discarded = false;
  std::lock_guard lock(buffer.lock);
  ring.pop_all([&](const float* samples, std::size_t count) {
    // With a cap of 100 and 90 held, a block of 30 keeps 10 and reports a discard. A block of
    // exactly 10 fills the buffer without a report; the next non-empty block gives it.
    std::size_t room = buffer.samples.size() < cap ? cap - buffer.samples.size() : 0;
    std::size_t kept = std::min(room, count);
    buffer.samples.insert(buffer.samples.end(), samples, samples + kept);
    discarded = discarded || kept < count;
  });
  return discarded;
}

}  // namespace

void StopSignal::raise() {
  {
    // Setting the flag under the lock keeps a waiter from testing it, missing the change and then
    // sleeping through the notification.
    std::lock_guard lock(lock_);
    raised_.store(true, std::memory_order_relaxed);
  }
  changed_.notify_all();
}

bool StopSignal::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  // The predicate is tested before sleeping, so an earlier raise returns at once, and a spurious
  // wakeup goes back to waiting.
  return changed_.wait_for(lock, timeout, [this] { return raised_.load(std::memory_order_relaxed); });
}

float chunk_level(const float* samples, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
  // The lower bound of 1 turns an empty chunk into level 0 instead of 0 / 0. A steady 0.05 gives
  // 0.4; from an RMS of 0.125 upwards the level is 1.
  double rms = std::sqrt(sum / double(std::max<std::size_t>(count, 1)));
  return static_cast<float>(std::min(1.0, rms * 8.0));
}

float chunk_level(const std::int16_t* samples, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    double value = samples[i] * double(kI16Scale);
    sum += value * value;
  }
  double rms = std::sqrt(sum / double(std::max<std::size_t>(count, 1)));
  return static_cast<float>(std::min(1.0, rms * 8.0));
}

void run_capture_thread(const AudioHostFactory& hosts, EmitEvent emit, std::shared_ptr<CaptureBuffer> buffer,
                        std::shared_ptr<StopSignal> stop, std::promise<core::Result<CaptureFormat>> ready,
                        CaptureLimits limits) {
  auto fail = [&](std::string message) { ready.set_value(core::fail(std::move(message))); };
  auto host = hosts();
  if (!host) return fail(host.error().message);
  auto device = choose_device(**host);
  if (!device) return fail(device.error().message);
  auto config = (*host)->default_config(*device);
  if (!config) return fail(config.error().message);
  if (config->format != SampleFormat::f32 && config->format != SampleFormat::i16) {
    return fail("unsupported input sample format: " + std::string(short_name(config->format)));
  }

  const CaptureFormat format{config->sample_rate, config->channels};
  const std::uint64_t per_second = format.samples_per_second();
  // Counts interleaved samples, not frames: 48 kHz stereo is 96,000 a second, so the default
  // limits give a cap of 28,800,000 and a ring of 384,000.
  const std::uint64_t cap = per_second * limits.ceiling_secs;
  auto shared = std::make_shared<CallbackShared>(per_second * limits.ring_secs);
  auto last_level = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(buffer->lock);
    buffer->samples.reserve(per_second * limits.reserve_secs);
  }

  StreamCallbacks callbacks;
  // Capturing the shared pointer by value keeps the ring and counters alive for as long as the
  // callback exists.
  callbacks.on_f32 = [shared](const float* samples, std::size_t count) {
    std::size_t stored = shared->ring.push(samples, count, [](float sample) { return sample; });
    if (stored < count) shared->overrun.fetch_add(count - stored, std::memory_order_relaxed);
    shared->latest_level.store(chunk_level(samples, count), std::memory_order_relaxed);
    shared->chunks.fetch_add(1, std::memory_order_release);
  };
  callbacks.on_i16 = [shared](const std::int16_t* samples, std::size_t count) {
    std::size_t stored = shared->ring.push(samples, count, [](std::int16_t sample) { return sample * kI16Scale; });
    if (stored < count) shared->overrun.fetch_add(count - stored, std::memory_order_relaxed);
    shared->latest_level.store(chunk_level(samples, count), std::memory_order_relaxed);
    shared->chunks.fetch_add(1, std::memory_order_release);
  };
  callbacks.on_error = [](const std::string& error) { log().error("voice: audio stream error: {}", error); };

  auto stream = (*host)->build_input_stream(*device, *config, std::move(callbacks));
  if (!stream) return fail(stream.error().message);
  if (auto started = (*stream)->start(); !started) return fail(started.error().message);
  // Set only after start() succeeded; a failure there can still be reported through the same
  // promise, which takes one value.
  ready.set_value(format);

  bool ceiling_warned = false;
  bool overrun_warned = false;
  std::uint64_t seen_chunks = 0;
  auto move_samples = [&] {
    if (drain_into(shared->ring, *buffer, cap) && !ceiling_warned) {
      ceiling_warned = true;
      log().warn("voice: recording hit the {}s ceiling — further audio is discarded until you stop",
                 limits.ceiling_secs);
    }
    if (!overrun_warned && shared->overrun.load(std::memory_order_relaxed) > 0) {
      overrun_warned = true;
      log().warn("voice: capture fell behind the device; some audio was lost");
    }
  };
  for (;;) {
    bool stopping = stop->wait_for(limits.drain_interval);
    move_samples();
    std::uint64_t chunks = shared->chunks.load(std::memory_order_acquire);
    auto now = std::chrono::steady_clock::now();
    // A chunk that comes too early leaves seen_chunks alone, so its level, or a newer one, goes
    // out on a later pass. Without new chunks nothing is repeated.
    if (chunks != seen_chunks && now - last_level >= limits.level_interval) {
      seen_chunks = chunks;
      last_level = now;
      emit("voice://level", shared->latest_level.load(std::memory_order_relaxed));
    }
    if (stopping) break;
  }
  stream->reset();  // stops the callbacks and releases the device
  move_samples();   // what the device delivered before it stopped
}

std::vector<std::string> list_input_devices(const AudioHostFactory& hosts) {
  auto host = hosts();
  // A host that cannot be made and a listing that fails end in the same warning and empty list.
  core::Result<std::vector<DeviceInfo>> devices =
      host ? (*host)->input_devices() : std::unexpected(std::move(host).error());
  if (!devices) {
    log().warn("voice: failed to list input devices: {}", devices.error().message);
    return {};
  }
  std::vector<std::string> names;
  for (auto& device : *devices) {
    if (device.name) names.push_back(std::move(*device.name));
  }
  return names;
}

}  // namespace voice
