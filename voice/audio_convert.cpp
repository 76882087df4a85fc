/*
 * Averages device audio down to one channel and only then resamples it, so the interpolation mixes
 * neighbours in time and not neighbouring channels. The functions share no state and return new
 * vectors.
 */
#include "voice/audio_convert.h"

#include <cmath>

namespace voice {

std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::uint16_t channels) {
  // Zero channels also ends here, so the loop step and the divisor below are at least 2.
  if (channels <= 1) return {interleaved.begin(), interleaved.end()};
  std::vector<float> mono;
  mono.reserve((interleaved.size() + channels - 1) / channels);
  for (std::size_t start = 0; start < interleaved.size(); start += channels) {
    float sum = 0;
    for (std::size_t i = start; i < interleaved.size() && i < start + channels; ++i) sum += interleaved[i];
    mono.push_back(sum / static_cast<float>(channels));
  }
  return mono;
}

std::vector<float> resample_linear(std::span<const float> mono, std::uint32_t source_rate, std::uint32_t target_rate) {
  if (mono.empty() || source_rate == target_rate || source_rate == 0 || target_rate == 0) {
    return {mono.begin(), mono.end()};
  }
  // Source samples per output sample: 48000 to 16000 gives 3, so 10 samples become floor(10 / 3) =
  // 3, read at positions 0, 3 and 6.
  const double step = static_cast<double>(source_rate) / static_cast<double>(target_rate);
  const auto length = static_cast<std::size_t>(std::floor(static_cast<double>(mono.size()) / step));
  std::vector<float> out;
  out.reserve(length);
  const std::size_t n = mono.size();
  for (std::size_t i = 0; i < length; ++i) {
    double position = step * static_cast<double>(i);
    auto k = static_cast<std::size_t>(std::floor(position));
    float left = k < n ? mono[k] : 0.0f;
    // The last sample has no right neighbour and is held: upsampling 2 samples by two reads
    // position 1.5 and returns sample 1 unchanged.
    float right = k + 1 < n ? mono[k + 1] : left;
    auto fraction = static_cast<float>(position - static_cast<double>(k));
    out.push_back(left + (right - left) * fraction);
  }
  return out;
}

std::vector<float> to_recogniser_input(std::span<const float> interleaved, std::uint32_t rate, std::uint16_t channels) {
  return resample_linear(downmix_to_mono(interleaved, channels), rate, kRecogniserRate);
}

float peak_abs(std::span<const float> samples) {
  float peak = 0;
  for (float sample : samples) peak = std::max(peak, std::fabs(sample));
  return peak;
}

}  // namespace voice
