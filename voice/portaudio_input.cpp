// PortAudio behind the audio-input seam. PortAudio converts formats itself, so the configuration is ours:
// 32-bit float, at most two channels, the device's default rate.
#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <algorithm>
#include <mutex>

#include "voice/audio_input.h"

namespace voice {
namespace {

// Also serves calls that return a count or a negative error code in the same integer, as
// Pa_GetDeviceCount() does.
core::Error pa_error(PaError code) { return core::Error(Pa_GetErrorText(code)); }

// Owns one PortAudio stream and passes its callbacks on. PortAudio keeps the object's address as
// user data, so the object must not move while the stream is open; build_input_stream() creates it
// on the heap before opening.
class PortAudioStream final : public InputStream {
 public:
  PortAudioStream(StreamCallbacks callbacks, std::uint16_t channels)
      : callbacks_(std::move(callbacks)), channels_(channels) {}
  ~PortAudioStream() override {
    // Null when open() failed or was never called. Aborting does not wait for pending buffers, as
    // a normal stop would. Members are destroyed only after this body, so a callback still running
    // during the abort finds callbacks_ intact.
    if (stream_ != nullptr) {
      Pa_AbortStream(stream_);
      Pa_CloseStream(stream_);
    }
  }

  core::Result<void> open(int device, const StreamConfig& config) {
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = config.channels;
    // Without the non-interleaved flag the channels arrive mixed in one buffer, left and right in
    // turn for stereo, which is the layout on_audio() counts on.
    input.sampleFormat = paFloat32;
    input.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;
    // The null parameters mean there is no output side. With the buffer size unspecified PortAudio
    // chooses it, and it may vary from one callback to the next.
    PaError code = Pa_OpenStream(&stream_, &input, nullptr, config.sample_rate, paFramesPerBufferUnspecified,
                                 paNoFlag, &PortAudioStream::on_audio, this);
    if (code != paNoError) {
      // Keeps the destructor from aborting and closing a stream that was never opened.
      stream_ = nullptr;
      return std::unexpected(pa_error(code));
    }
    // PortAudio accepts this callback only while the stream is stopped, so it is set here, before
    // start().
    Pa_SetStreamFinishedCallback(stream_, &PortAudioStream::on_finished);
    return {};
  }

  core::Result<void> start() override {
    PaError code = Pa_StartStream(stream_);
    if (code != paNoError) return std::unexpected(pa_error(code));
    return {};
  }

 private:
  static int on_audio(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* self_ptr) {
    auto* self = static_cast<PortAudioStream*>(self_ptr);
    if (input != nullptr && self->callbacks_.on_f32) {
      // The count is in samples, not frames: 256 frames of two channels are 512 floats. channels_
      // must equal the channel count given to open(); build_input_stream() takes both from the
      // same config.
      self->callbacks_.on_f32(static_cast<const float*>(input), frames * self->channels_);
    }
    return paContinue;
  }

  // PortAudio ends a stream on its own only when the device fails (it went away, the server died).
  static void on_finished(void* self_ptr) {
    auto* self = static_cast<PortAudioStream*>(self_ptr);
    if (self->callbacks_.on_error) self->callbacks_.on_error("the input stream stopped: the device is gone");
  }

  StreamCallbacks callbacks_;
  std::uint16_t channels_;
  PaStream* stream_ = nullptr;
};

// Stands for one successful Pa_Initialize(), which its destructor pairs with Pa_Terminate(). The
// last terminate closes streams that are still open, so streams have to be destroyed before their
// host.
class PortAudioHost final : public AudioHost {
 public:
  PortAudioHost() = default;
  ~PortAudioHost() override { Pa_Terminate(); }

  core::Result<std::vector<DeviceInfo>> input_devices() override {
    PaDeviceIndex count = Pa_GetDeviceCount();
    // A negative count is an error code, while zero is a valid answer and gives an empty list.
    if (count < 0) return std::unexpected(pa_error(count));
    std::vector<DeviceInfo> devices;
    for (PaDeviceIndex i = 0; i < count; ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      // Skipped devices leave gaps: if device 0 has only outputs, the list starts with id 1. The
      // id is PortAudio's index, not the position in this list.
      if (info == nullptr || info->maxInputChannels <= 0) continue;
      DeviceInfo device{i, std::nullopt};
      if (info->name != nullptr) device.name = info->name;
      devices.push_back(std::move(device));
    }
    return devices;
  }

  // Having no default input is a normal state, reported as nullopt and not as an error.
  std::optional<DeviceInfo> default_input_device() override {
    PaDeviceIndex index = Pa_GetDefaultInputDevice();
    if (index == paNoDevice) return std::nullopt;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (info == nullptr || info->maxInputChannels <= 0) return std::nullopt;
    DeviceInfo device{index, std::nullopt};
    if (info->name != nullptr) device.name = info->name;
    return device;
  }

  core::Result<StreamConfig> default_config(const DeviceInfo& device) override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device.id);
    if (info == nullptr) return core::fail("the input device is no longer available");
    StreamConfig config;
    config.format = SampleFormat::f32;
    // A device reporting 8 channels is opened with 2, a mono one with 1; the lower bound keeps the
    // count from ever being 0.
    config.channels = static_cast<std::uint16_t>(std::clamp(info->maxInputChannels, 1, 2));
    config.sample_rate = static_cast<std::uint32_t>(info->defaultSampleRate);
    return config;
  }

  core::Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceInfo& device, const StreamConfig& config,
                                                                StreamCallbacks callbacks) override {
    auto stream = std::make_unique<PortAudioStream>(std::move(callbacks), config.channels);
    // On failure the half-built stream is dropped here, with its handle null, and the caller gets
    // PortAudio's error text.
    QV_TRY_VOID(stream->open(device.id, config));
    return std::unique_ptr<InputStream>(std::move(stream));
  }
};

}  // namespace

// The switch has no default, so a compiler can warn when a new format is not handled; the last
// return covers values outside the enumeration.
std::string_view short_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::f32: return "F32";
    case SampleFormat::i16: return "I16";
    case SampleFormat::i32: return "I32";
    case SampleFormat::f64: return "F64";
    case SampleFormat::u8: return "U8";
    case SampleFormat::i8: return "I8";
    case SampleFormat::i24: return "I24";
  }
  return "unknown";
}

// ALSA prints every PCM of its configuration it cannot open while PortAudio probes them; those are
// expected on machines without sound cards and say nothing the error texts do not.
static void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

AudioHostFactory portaudio_host_factory() {
  return []() -> core::Result<std::unique_ptr<AudioHost>> {
    static std::once_flag quiet;
    // The handler is process-wide, so once is enough. It has to be in place before
    // Pa_Initialize(), which does the probing.
    std::call_once(quiet, [] { snd_lib_error_set_handler(&quiet_alsa); });
    // Each host initialises PortAudio afresh, which is when PortAudio enumerates the devices.
    PaError code = Pa_Initialize();
    // No host is created on failure, so Pa_Terminate() is not called for an initialisation that
    // did not succeed.
    if (code != paNoError) return std::unexpected(pa_error(code));
    return std::unique_ptr<AudioHost>(std::make_unique<PortAudioHost>());
  };
}

}  // namespace voice
