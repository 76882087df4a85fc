// Dictation figures, each a ratio or a latency measured in one run:
//   voice_pass_rtf_ratio     whisper-cli's pass time (its reported total less model loading) over ours, on the
//                            same 10 s of audio, model and thread count, greedy without fallback and, as our
//                            context, without flash attention (whisper-cli turns it on by default) (goal >= 0.9)
//   voice_release_latency    key release to final text for 10 s of audio with the live loop running (p50, p99)
//   voice_download_ratio     our download's MB/s over curl's on the same file from the loopback hub (goal >= 0.9)
//   voice_callback_max_us    the longest audio callback over 300 s of stand-in capture with the live loop on
//
// Usage: bench_voice [--short]   (short: 2 dictations instead of 20, a 64 MB file instead of 256 MB)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "fake_model_hub.h"
#include "voice/catalogue.h"
#include "voice/dictation.h"
#include "voice/model_download.h"
#include "voice/recognizer.h"
#include "voice/settings.h"
#include "voice/testing/stand_in_input.h"
#include "voice/testing/test_model.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

std::vector<float> speech_like(double seconds, std::uint32_t rate) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    double t = double(i) / rate;
    double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t);
    samples[i] = static_cast<float>(0.3 * envelope * (std::sin(2 * M_PI * 180 * t) + 0.5 * std::sin(2 * M_PI * 1100 * t)));
  }
  return samples;
}

void write_wav(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4); u32(36 + bytes); out.write("WAVEfmt ", 8); u32(16); u16(1); u16(1); u32(16000); u32(32000);
  u16(2); u16(16); out.write("data", 4); u32(bytes);
  for (float s : samples) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767)));
}

double reported_ms(const std::string& log, const std::string& label) {
  auto at = log.find(label);
  if (at == std::string::npos) return -1;
  at = log.find('=', at);
  return std::atof(log.c_str() + at + 1);
}

void pass_ratio(const std::filesystem::path& model, const std::filesystem::path& wav, const std::vector<float>& audio) {
  auto recognizer = voice::SpeechRecognizer::load(model);
  if (!recognizer) return (void)std::printf("voice_pass_rtf_ratio: error %s\n", recognizer.error().message.c_str());
  voice::PassOptions options;
  options.language = "en";
  double ours = 1e30;
  double theirs = 1e30;
  const int threads = voice::recogniser_threads();
  for (int round = 0; round < 3; ++round) {  // best of three each, interleaved
    auto start = Clock::now();
    (void)(*recognizer)->run(audio, options);
    ours = std::min(ours, ms_since(start));
    auto cli = core::run_child({QUORVANE_WHISPER_CLI, "-m", model.string(), "-f", wav.string(), "-t", std::to_string(threads),
                                "-l", "en", "-bs", "1", "-bo", "1", "-nf", "-nfa"});
    if (!cli || !cli->succeeded()) return (void)std::printf("voice_pass_rtf_ratio: whisper-cli failed\n");
    theirs = std::min(theirs, reported_ms(cli->err, "total time") - reported_ms(cli->err, "load time"));
  }
  std::printf("voice_pass_ms: %.1f ms\nwhisper_cli_pass_ms: %.1f ms\nvoice_pass_rtf_ratio: %.2f ratio\n", ours, theirs,
              theirs / ours);
}

voice::DictationOptions stand_in_options(std::vector<float> samples, double speed, bool loop,
                                         std::shared_ptr<voice::StandInStats> stats = nullptr) {
  auto setup = std::make_shared<voice::StandInSetup>();
  voice::StandInDevice mic;
  mic.name = "Mic";
  mic.config = {voice::SampleFormat::f32, 1, 16000};
  mic.samples = std::move(samples);
  mic.chunk_frames = 160;
  mic.speed = speed;
  mic.loop = loop;
  setup->devices.push_back(std::move(mic));
  setup->default_device = 0;
  voice::DictationOptions options;
  options.hosts = voice::stand_in_host_factory(setup, std::move(stats));
  return options;
}

void release_latency(int dictations, const std::vector<float>& audio) {
  voice::Dictation dictation(stand_in_options(audio, 1.0, false));
  auto ignore = [](const std::string&, const nlohmann::ordered_json&) {};
  dictation.prewarm();
  std::vector<double> latencies;
  for (int i = 0; i < dictations; ++i) {
    if (!dictation.start_recording(ignore)) return (void)std::printf("voice_release_latency: start failed\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(10'000));
    auto start = Clock::now();
    (void)dictation.stop_recording(ignore);
    latencies.push_back(ms_since(start));
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, std::size_t(q * latencies.size()))]; };
  std::printf("voice_release_latency_p50: %.0f ms\nvoice_release_latency_p99: %.0f ms\n", at(0.5), at(0.99));
}

void download_ratio(std::size_t megabytes) {
  quorvane_test::FakeModelHub hub;
  std::string content(megabytes << 20, '\0');
  std::mt19937 random(3);
  for (auto& c : content) c = static_cast<char>(random());
  hub.add_model("tiny.en", content);
  voice::DownloadOptions options;
  options.source.base_url = hub.base_url("ok");
  (void)voice::set_model("tiny.en");
  const auto url = hub.base_url("ok") + "ggml-tiny.en.bin";
  const auto curl_file = voice::home_dir() / "curl.bin";
  auto start = Clock::now();
  auto cli = core::run_child({"curl", "-s", "-o", curl_file.string(), url});
  double curl_ms = ms_since(start);
  // Ours checks the digest, as it does for every published model; curl checks nothing.
  auto sum = core::run_child({"sha1sum", curl_file.string()});
  if (!sum || !sum->succeeded()) return (void)std::printf("voice_download_ratio: sha1sum failed\n");
  options.source.sha1 = {{"tiny.en", sum->out.substr(0, 40)}};
  std::filesystem::remove(*voice::model_path_for("tiny.en"));
  start = Clock::now();
  auto ours = voice::download_model(options, [](const voice::DownloadProgress&) {});
  double our_ms = ms_since(start);
  if (!cli || !cli->succeeded() || !ours) return (void)std::printf("voice_download_ratio: a download failed\n");
  double mb = double(megabytes) * 1.048576;
  std::printf("voice_download_mb_per_s: %.0f MB/s\ncurl_download_mb_per_s: %.0f MB/s\nvoice_download_ratio: %.2f ratio\n",
              mb / (our_ms / 1000), mb / (curl_ms / 1000), curl_ms / our_ms);
}

void callback_max(const std::vector<float>& audio) {
  // The micro model keeps the live loop turning over and the final pass short; the callback is the figure.
  (void)voice::testing::write_test_model(*voice::model_path_for("base.en"), voice::testing::kMicroModel);
  (void)voice::set_model("base.en");
  auto stats = std::make_shared<voice::StandInStats>();
  // 300 s of audio at 20 times real time: 15 s, with the live loop passing over it all along.
  voice::Dictation dictation(stand_in_options(audio, 20.0, true, stats));
  auto ignore = [](const std::string&, const nlohmann::ordered_json&) {};
  if (!dictation.start_recording(ignore)) return (void)std::printf("voice_callback_max_us: start failed\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(15'000));
  (void)dictation.stop_recording(ignore);
  std::printf("voice_callback_max_us: %.1f us\nvoice_callbacks: %llu count\n", stats->max_callback_ns.load() / 1000.0,
              static_cast<unsigned long long>(stats->callbacks.load()));
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  char pattern[] = "/tmp/quorvane-bench-voice-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(pattern);
  ::setenv("HOME", home.c_str(), 1);
  std::filesystem::create_directories(voice::models_dir());
  const auto model = *voice::model_path_for("tiny.en");
  auto made = Clock::now();
  if (!voice::testing::write_test_model(model, voice::testing::kTinyShapedModel)) return 1;
  std::printf("voice_tiny_model_write_ms: %.0f ms\n", ms_since(made));
  (void)voice::set_model("tiny.en");
  (void)voice::set_cleanup(true);

  const auto audio = speech_like(10.0, 16000);
  write_wav(home / "speech.wav", audio);
  pass_ratio(model, home / "speech.wav", audio);
  release_latency(short_mode ? 2 : 20, audio);
  download_ratio(short_mode ? 64 : 256);
  callback_max(audio);
  std::filesystem::remove_all(home);
  return 0;
}
