#include "voice/capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/log.h"
#include "voice/settings.h"
#include "voice/testing/stand_in_input.h"
#include "voice/voice_test_support.h"

namespace voice {
namespace {

struct Captured {
  // Starts as a failure, so a result that was never filled in cannot pass for an opened device.
  core::Result<CaptureFormat> ready = core::fail("not reported");
  std::vector<float> samples;
};

// Runs a capture thread on `setup` until `until` says stop (checked every 5 ms), then returns the buffer.
Captured capture(const std::shared_ptr<StandInSetup>& setup, test::EventLog& events,
                 const std::function<bool(const CaptureBuffer&)>& until, CaptureLimits limits = {}) {
  auto buffer = std::make_shared<CaptureBuffer>();
  auto stop = std::make_shared<StopSignal>();
  std::promise<core::Result<CaptureFormat>> ready;
  // The future has to be taken before the promise is moved into the thread.
  auto report = ready.get_future();
  std::thread thread(run_capture_thread, stand_in_host_factory(setup), events.emitter(), buffer, stop,
                     std::move(ready), limits);
  Captured result;
  result.ready = report.get();
  // After a failed start no samples will come, and polling for a condition such as holds(1) would
  // never end.
  if (result.ready) {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Taken after the sleep and released at the end of each round, so the capture thread can
      // drain between checks.
      std::lock_guard lock(buffer->lock);
      if (until(*buffer)) break;
    }
  }
  // Also reached after a failed start, where the thread is ending by itself and the signal changes
  // nothing.
  stop->raise();
  thread.join();
  // Needs no lock: the join has ended the thread that wrote to the buffer.
  result.samples = buffer->samples;
  return result;
}

// Asks for at least `count`, since samples arrive in blocks and more may be drained between the
// check and the stop. Tests that use it therefore compare a prefix or single samples, not the
// exact size.
std::function<bool(const CaptureBuffer&)> holds(std::size_t count) {
  return [count](const CaptureBuffer& buffer) { return buffer.samples.size() >= count; };
}

// A speed of 1.0 is real time, as in the level test, where 480 frames at 48 kHz make a chunk every
// 10 ms. The default of 20 plays one second of audio in 50 ms.
StandInDevice device(std::string name, SampleFormat format, std::uint16_t channels, std::uint32_t rate,
                     std::vector<float> samples, double speed = 20.0) {
  StandInDevice d;
  d.name = std::move(name);
  d.config = {format, channels, rate};
  d.samples = std::move(samples);
  d.speed = speed;
  return d;
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = home_.path() / "voice.log";
    core::LogSettings settings;
    // Leaves plain text in the file, which the tests search for whole messages.
    settings.colour = false;
    ASSERT_TRUE(core::install_file_logger(log_path_, settings).has_value());
  }
  std::string log_text() {
    std::ifstream in(log_path_);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Moves on by one character after a hit, so overlapping matches count as well: "aa" is found
    // twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }
  test::TempHome home_;
  std::filesystem::path log_path_;
  test::EventLog events_;
};

TEST_F(CaptureTest, TheBufferHoldsTheDevicesOwnSamplesInOrder) {
  std::vector<float> ramp(9600);
  // Neighbouring values differ, so a single lost or swapped sample breaks the comparison. The 9600
  // values are 4800 stereo frames, about 109 ms at 44.1 kHz and between 5 and 6 ms at speed 20.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i % 1000) / 1000.0f;
  auto setup = std::make_shared<StandInSetup>();
  setup->devices.push_back(device("Stereo", SampleFormat::f32, 2, 44100, ramp));
  setup->default_device = 0;
  auto captured = capture(setup, events_, holds(ramp.size()));
  ASSERT_TRUE(captured.ready.has_value()) << captured.ready.error().message;
  EXPECT_EQ(captured.ready->sample_rate, 44100u);
  EXPECT_EQ(captured.ready->channels, 2u);
  ASSERT_GE(captured.samples.size(), ramp.size());
  EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), captured.samples.begin()));
}

TEST_F(CaptureTest, SixteenBitSamplesAreStoredAsFloat) {
  auto setup = std::make_shared<StandInSetup>();
  setup->devices.push_back(device("Int", SampleFormat::i16, 1, 16000, {1.0f, -1.0f, 0.5f}));
  // Puts all three samples into one chunk.
  setup->devices[0].chunk_frames = 3;
  setup->default_device = 0;
  auto captured = capture(setup, events_, holds(3));
  ASSERT_TRUE(captured.ready.has_value());
  EXPECT_FLOAT_EQ(captured.samples[0], 1.0f);                      // 32767
  EXPECT_FLOAT_EQ(captured.samples[1], -1.0f);                     // -32767 from the stand-in's rounding
  EXPECT_NEAR(captured.samples[2], 16384.0f / 32767.0f, 1e-6f);
  int16_t lowest = -32768;
  // The RMS here is 32768 / 32767, and eight times that is far above 1, so the check shows that
  // the cap holds for the lowest sample too.
  EXPECT_LT(chunk_level(&lowest, 1), 1.0f + 1e-6f);
  EXPECT_LT(lowest / 32767.0f, -1.0f) << "the most negative sample is slightly below -1";
}

TEST_F(CaptureTest, DeviceChoiceFailuresReachTheStarter) {
  struct Case {
    const char* name;
    std::function<void(StandInSetup&)> arrange;
    std::string error;
  };
  // The format cases need a default device, because the device is chosen before its format is
  // looked at; without one they would end with the first case's message.
  const Case cases[] = {
      {"no devices at all", [](StandInSetup&) {}, "no microphone input device found"},
      {"an unsupported format",
       [](StandInSetup& s) {
         s.devices.push_back(device("Pro", SampleFormat::i32, 1, 48000, {}));
         s.default_device = 0;
       },
       "unsupported input sample format: I32"},
      {"f64", [](StandInSetup& s) {
         s.devices.push_back(device("Pro", SampleFormat::f64, 1, 48000, {}));
         s.default_device = 0;
       },
       "unsupported input sample format: F64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto setup = std::make_shared<StandInSetup>();
    c.arrange(*setup);
    // The condition plays no part here, as capture() polls only after a successful report.
    auto captured = capture(setup, events_, holds(0));
    ASSERT_FALSE(captured.ready.has_value());
    EXPECT_EQ(captured.ready.error().message, c.error);
  }
}

TEST_F(CaptureTest, AStoredNameMatchesExactlyOrFallsBackToTheDefaultWithAWarning) {
  // The three devices have different rates, so the reported sample rate tells which one was
  // opened: 16000, 8000 or 48000.
  auto setup = std::make_shared<StandInSetup>();
  setup->devices.push_back(device("Built-in", SampleFormat::f32, 1, 16000, std::vector<float>(1600, 0.25f)));
  // Stands before "USB Mic" in the list, so the search has to step over a missing name to reach
  // its match.
  setup->devices.push_back(StandInDevice{});  // a device whose name cannot be read
  setup->devices[1].config = {SampleFormat::f32, 1, 8000};
  setup->devices.push_back(device("USB Mic", SampleFormat::f32, 1, 48000, std::vector<float>(4800, 0.5f)));
  setup->default_device = 0;

  ASSERT_TRUE(set_input_device("USB Mic").has_value());
  EXPECT_EQ(capture(setup, events_, holds(1)).ready->sample_rate, 48000u);

  ASSERT_TRUE(set_input_device("usb mic").has_value());
  EXPECT_EQ(capture(setup, events_, holds(1)).ready->sample_rate, 16000u) << "names are case-sensitive";
  // A count of exactly one also shows that the first capture, whose name matched, logged no such
  // warning.
  EXPECT_EQ(occurrences(log_text(), "voice: selected input device 'usb mic' not found, falling back to system default"), 1u);
}

TEST_F(CaptureTest, ListingKeepsReadableNamesAndAFailureGivesAnEmptyList) {
  auto setup = std::make_shared<StandInSetup>();
  setup->devices.push_back(device("A", SampleFormat::f32, 1, 16000, {}));
  setup->devices.push_back(StandInDevice{});
  setup->devices.push_back(device("B", SampleFormat::i16, 2, 48000, {}));
  EXPECT_EQ(list_input_devices(stand_in_host_factory(setup)), (std::vector<std::string>{"A", "B"}));
  // For the caller a failed listing looks the same as a machine without devices; the log line is
  // what tells them apart.
  setup->listing_fails = true;
  EXPECT_TRUE(list_input_devices(stand_in_host_factory(setup)).empty());
  EXPECT_NE(log_text().find("voice: failed to list input devices: "), std::string::npos);
}

TEST_F(CaptureTest, LevelsAreThrottledAndScaled) {
  struct Case {
    float amplitude;
    float level;
  };
  // The samples are constant, so the RMS equals the amplitude: 0.05 × 8 = 0.4, while 1.0 × 8 = 8
  // is capped to 1.
  for (const Case& c : {Case{0.0f, 0.0f}, Case{1.0f, 1.0f}, Case{0.05f, 0.4f}}) {
    test::EventLog events;
    auto setup = std::make_shared<StandInSetup>();
    setup->devices.push_back(device("Mic", SampleFormat::f32, 1, 48000, std::vector<float>(48000, c.amplitude), 1.0));
    // One second of samples has to last until the time condition ends the run, so the device
    // repeats them.
    setup->devices[0].loop = true;
    setup->devices[0].chunk_frames = 480;  // a chunk every 10 ms
    setup->default_device = 0;
    auto started = std::chrono::steady_clock::now();
    capture(setup, events, [started](const CaptureBuffer&) {
      return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(400);
    });
    auto levels = events.named("voice://level");
    // Keeps the loop below from passing on an empty list.
    ASSERT_GE(levels.size(), 3u);
    // With at least 33 ms between levels, 400 ms has room for 400 / 33 = 12, and one more is
    // allowed for the end of the run.
    EXPECT_LE(levels.size(), 400u / 33 + 1);
    for (std::size_t i = 0; i < levels.size(); ++i) {
      EXPECT_NEAR(levels[i].payload.get<float>(), c.level, 1e-4f);
      if (i > 0) {
        EXPECT_GE(levels[i].at - levels[i - 1].at, std::chrono::milliseconds(33));
      }
    }
  }
}

TEST_F(CaptureTest, TheCeilingKeepsExactlyItsSamplesAndWarnsOnce) {
  // 300 s of 48 kHz mono in 512-frame chunks; and a 10 s ceiling in 500-frame chunks, which fills exactly
  // at a chunk's end, the case that must still warn.
  struct Case {
    std::size_t chunk;
    std::uint64_t ceiling;
    double speed;
  };
  // At these speeds the 300 s case fills in about 1.5 s and the 10 s case in about 0.1 s.
  for (const Case& c : {Case{512, 300, 200.0}, Case{500, 10, 100.0}}) {
    SCOPED_TRACE(c.ceiling);
    // Each case starts with a new log file, so that the count of one warning refers to this case
    // alone.
    std::filesystem::remove(log_path_);
    ASSERT_TRUE(core::install_file_logger(log_path_, {core::LogFilter::standard(), false}).has_value());
    test::EventLog events;
    auto setup = std::make_shared<StandInSetup>();
    setup->devices.push_back(device("Mic", SampleFormat::f32, 1, 48000, std::vector<float>(48000, 0.1f), c.speed));
    setup->devices[0].loop = true;
    setup->devices[0].chunk_frames = c.chunk;
    setup->default_device = 0;
    CaptureLimits limits;
    limits.ceiling_secs = c.ceiling;
    auto full_at = std::optional<std::chrono::steady_clock::time_point>();
    auto captured = capture(setup, events, [&](const CaptureBuffer& buffer) {
      if (buffer.samples.size() < 48000u * c.ceiling) return false;
      // The first sight of a full buffer starts a 200 ms wait in which the device goes on
      // delivering. The discards, the warning and the later levels that the checks need happen in
      // that time.
      if (!full_at) full_at = std::chrono::steady_clock::now();
      return std::chrono::steady_clock::now() - *full_at > std::chrono::milliseconds(200);
    }, limits);
    // Exact, unlike the checks in other tests, because drain_into cuts the block that would cross
    // the cap.
    EXPECT_EQ(captured.samples.size(), 48000u * c.ceiling);
    EXPECT_EQ(occurrences(log_text(), "voice: recording hit the " + std::to_string(c.ceiling) +
                                          "s ceiling — further audio is discarded until you stop"),
              1u);
    auto levels = events.named("voice://level");
    ASSERT_FALSE(levels.empty());
    EXPECT_GT(levels.back().at, *full_at) << "levels keep coming after the ceiling";
  }
}

}  // namespace
}  // namespace voice
