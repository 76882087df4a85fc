// Shared pieces of the dictation tests: a temporary HOME, a collector of emitted events, test audio.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "voice/capture.h"

namespace voice::test {

// Points HOME at a fresh temporary folder for the life of the object.
class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/quorvane-voice-home-XXXXXX";
    path_ = ::mkdtemp(pattern);
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", path_.c_str(), 1);
  }
  ~TempHome() {
    if (old_) ::setenv("HOME", old_->c_str(), 1); else ::unsetenv("HOME");
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path quorvane() const { return path_ / ".quorvane"; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_;
};

struct Event {
  std::string name;
  nlohmann::ordered_json payload;
  std::chrono::steady_clock::time_point at;
};

// Records every event; thread-safe.
class EventLog {
 public:
  EmitEvent emitter() {
    return [this](const std::string& name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(lock_);
      events_.push_back({name, payload, std::chrono::steady_clock::now()});
    };
  }
  std::vector<Event> named(const std::string& name) {
    std::lock_guard lock(lock_);
    std::vector<Event> found;
    for (const auto& event : events_) {
      if (event.name == name) found.push_back(event);
    }
    return found;
  }

 private:
  std::mutex lock_;
  std::vector<Event> events_;
};

// A sound with speech-like energy: a few harmonics under a syllable-rate envelope.
inline std::vector<float> voiced_audio(double seconds, std::uint32_t rate, std::uint16_t channels = 1) {
  std::vector<float> samples;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  samples.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    double t = double(i) / rate;
    double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t);
    double value = 0.3 * envelope * (std::sin(2 * M_PI * 180 * t) + 0.5 * std::sin(2 * M_PI * 360 * t) +
                                     0.25 * std::sin(2 * M_PI * 1100 * t));
    for (std::uint16_t c = 0; c < channels; ++c) samples.push_back(static_cast<float>(value));
  }
  return samples;
}

}  // namespace voice::test
