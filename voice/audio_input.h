// The audio-input seam: what capture needs of an audio library. The program uses PortAudio
// (portaudio_input.cpp); tests use the stand-in device (testing/stand_in_input.h) for what no real device
// here can show: 16- and 32-bit formats, unreadable names, enumeration failures, hours of audio in seconds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace voice {

enum class SampleFormat { f32, i16, i32, f64, u8, i8, i24 };
std::string_view short_name(SampleFormat format);

struct StreamConfig {
  SampleFormat format = SampleFormat::f32;
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
};

// One input-capable device as the host lists it; `name` is none when the library cannot read it.
struct DeviceInfo {
  int id = -1;
  std::optional<std::string> name;
};

// Called on the library's real-time thread: they must not block, allocate or wait.
struct StreamCallbacks {
  std::function<void(const float* samples, std::size_t count)> on_f32;
  std::function<void(const std::int16_t* samples, std::size_t count)> on_i16;
  std::function<void(const std::string& error)> on_error;  // stream errors, such as the device going away
};

// An open input stream. Destroying it stops capture and releases the device.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual core::Result<void> start() = 0;
};

// One look at the audio system: device lists are read when the host is made, so make a new host to see
// devices that came or went.
class AudioHost {
 public:
  virtual ~AudioHost() = default;
  virtual core::Result<std::vector<DeviceInfo>> input_devices() = 0;
  virtual std::optional<DeviceInfo> default_input_device() = 0;
  virtual core::Result<StreamConfig> default_config(const DeviceInfo& device) = 0;
  virtual core::Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceInfo& device,
                                                                        const StreamConfig& config,
                                                                        StreamCallbacks callbacks) = 0;
};

// Makes a fresh host; fails when the audio system cannot be reached at all.
using AudioHostFactory = std::function<core::Result<std::unique_ptr<AudioHost>>()>;

AudioHostFactory portaudio_host_factory();

}  // namespace voice
