#include "voice/dictation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/log.h"
#include "voice/catalogue.h"
#include "voice/settings.h"
#include "voice/testing/stand_in_input.h"
#include "voice/testing/test_model.h"
#include "voice/voice_test_support.h"

namespace voice {
namespace {

class DictationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core::install_file_logger(home_.path() / "voice.log", {core::LogFilter::standard(), false}).has_value());
    std::filesystem::create_directories(models_dir());
    // tiny.en starts a live loop and small.en does not, so these two cover both paths through
    // start_recording.
    for (const char* id : {"tiny.en", "small.en"}) {
      ASSERT_TRUE(testing::write_test_model(*model_path_for(id), testing::kMicroModel).has_value());
    }
    ASSERT_TRUE(set_model("tiny.en").has_value());
  }

  // Builds a Dictation whose single, default microphone plays the samples in mono, in 10 ms
  // chunks: 160 frames at 16000 Hz, 480 at 48000 Hz. The live tick is 100 ms instead of the
  // default 400, so partials come sooner.
  std::unique_ptr<Dictation> dictation_playing(std::vector<float> samples, std::uint32_t rate = 16000,
                                               double speed = 1.0) {
    auto setup = std::make_shared<StandInSetup>();
    StandInDevice mic;
    mic.name = "Mic";
    mic.config = {SampleFormat::f32, 1, rate};
    mic.samples = std::move(samples);
    mic.chunk_frames = rate / 100;
    mic.speed = speed;
    setup->devices.push_back(std::move(mic));
    setup->default_device = 0;
    DictationOptions options;
    options.hosts = stand_in_host_factory(setup);
    options.live_tick = std::chrono::milliseconds(100);
    return std::make_unique<Dictation>(std::move(options));
  }

  std::string log_text() {
    std::ifstream in(home_.path() / "voice.log");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  test::TempHome home_;
  test::EventLog events_;
};

TEST_F(DictationTest, TheFastModelsPublishPartialsWhileSpeechPlaysAndTheStatisticsCountTheText) {
  auto dictation = dictation_playing(test::voiced_audio(3.0, 16000));
  ASSERT_TRUE(dictation->start_recording(events_.emitter()).has_value());
  EXPECT_TRUE(dictation->start_recording(events_.emitter()).has_value()) << "a second start changes nothing";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls for the first partial instead of sleeping a fixed time, so a slow machine only takes
  // longer; the deadline keeps a broken live loop from hanging the test.
  while (events_.named("voice://partial").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto text = dictation->stop_recording(events_.emitter());
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_FALSE(events_.named("voice://partial").empty());
  EXPECT_FALSE(events_.named("voice://level").empty());
  ASSERT_FALSE(text->empty());
  auto stats = get_stats();
  // One, although start was called twice: the second call returned success without making a new
  // recording.
  EXPECT_EQ(stats.total_dictations, 1u);
  EXPECT_EQ(stats.total_words, count_words(*text));
  EXPECT_GT(stats.total_duration_secs, 0.0);
  EXPECT_NE(log_text().find("voice: release pass over "), std::string::npos);

  EXPECT_EQ(dictation->stop_recording(events_.emitter()).value(), "") << "a second stop has nothing to stop";
}

TEST_F(DictationTest, EndedLiveLoopsAreJoinedSoManyDictationsKeepFewThreads) {
  auto dictation = dictation_playing(test::voiced_audio(3.0, 16000), 16000, 4.0);
  constexpr int kDictations = 6;
  for (int i = 0; i < kDictations; ++i) {
    ASSERT_TRUE(dictation->start_recording(events_.emitter()).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_TRUE(dictation->stop_recording(events_.emitter()).has_value());
    // Each stop sets aside only its own loop, plus at most one still ending its aborted pass.
    EXPECT_LE(dictation->live_loops_ending(), 2u) << "after dictation " << i + 1;
  }
  // The count cannot fall by itself between the calls, because loops are joined only inside a
  // start, a stop or the destructor. The last stop joined the ended loops first and set its own
  // aside afterwards.
  EXPECT_GE(dictation->live_loops_ending(), 1u) << "the live loop ran and was set aside";
  // A stop with nothing recording still joins the loops that have ended.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (dictation->live_loops_ending() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(dictation->stop_recording(events_.emitter()).value(), "");
  }
  EXPECT_EQ(dictation->live_loops_ending(), 0u);
}

TEST_F(DictationTest, TheSlowModelsTranscribeOnlyAtRelease) {
  ASSERT_TRUE(set_model("small.en").has_value());
  auto dictation = dictation_playing(test::voiced_audio(1.5, 16000));
  ASSERT_TRUE(dictation->start_recording(events_.emitter()).has_value());
  // Twelve ticks of 100 ms, which gives a live loop, had one been started, time to publish
  // something. Without that wait the empty list of partials would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  auto text = dictation->stop_recording(events_.emitter());
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_TRUE(events_.named("voice://partial").empty());
}

TEST_F(DictationTest, UnderATenthOfASecondGivesNothingAndCountsNothing) {
  // One 10 ms chunk and then nothing for a long while, however slowly the model loads.
  auto dictation = dictation_playing(test::voiced_audio(3.0, 48000), 48000, 0.0001);
  ASSERT_TRUE(dictation->start_recording(events_.emitter()).has_value());
  // One chunk is 480 frames, below the limit of 48000 / 10 = 4800, so the stop returns before the
  // silence check, the final pass and the statistics.
  auto text = dictation->stop_recording(events_.emitter());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "");
  EXPECT_EQ(get_stats().total_dictations, 0u);
  EXPECT_EQ(log_text().find("voice: release pass"), std::string::npos);
}

TEST_F(DictationTest, ASilentRecordingWarnsAndTellsTheInterface) {
  auto dictation = dictation_playing(std::vector<float>(16000 * 2, 0.0f));
  ASSERT_TRUE(dictation->start_recording(events_.emitter()).has_value());
  // More than 1600 samples must have arrived by the stop. With fewer, it would return an empty
  // text before the silence check and no event would be sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto text = dictation->stop_recording(events_.emitter());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "");
  EXPECT_EQ(events_.named("voice://no-audio").size(), 1u);
  EXPECT_NE(log_text().find("samples but audio is silent (peak=0.000000) — microphone access is likely denied"),
            std::string::npos);
}

TEST_F(DictationTest, AMissingModelFailsTheStopWhenNothingWasCommitted) {
  std::filesystem::remove(*model_path_for("tiny.en"));
  auto dictation = dictation_playing(test::voiced_audio(1.0, 16000));
  // The missing file only keeps the live loop from starting. The error comes out at the stop,
  // where the final pass tries to load the model again.
  ASSERT_TRUE(dictation->start_recording(events_.emitter()).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto text = dictation->stop_recording(events_.emitter());
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message, "Whisper model not downloaded yet");
}

TEST_F(DictationTest, NoMicrophoneFailsTheStart) {
  DictationOptions options;
  // A setup without devices. The failure travels from the capture thread through its promise, and
  // recording_ is never set.
  options.hosts = stand_in_host_factory(std::make_shared<StandInSetup>());
  Dictation dictation(std::move(options));
  auto started = dictation.start_recording(events_.emitter());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message, "no microphone input device found");
  EXPECT_FALSE(dictation.is_recording());
}

TEST(CommitAudio, CountsWholeFramesSoStereoStaysAligned) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    double seconds;
    std::uint64_t position;
  };
  // The expected position is whole frames times channels. 44100 Hz for 1.00001 s is 44100.441
  // frames, so 44100 frames or 88200 samples; rounding 88200.882 samples instead would give the
  // odd 88201 and swap left and right from there on. The 0.00001 s case is less than one frame and
  // commits nothing.
  for (const Case& c : {Case{48000, 2, 2.00, 192000}, Case{44100, 2, 0.00001, 0}, Case{44100, 2, 1.00001, 88200},
                        Case{16000, 1, 0.5, 8000}}) {
    StreamState stream;
    CaptureBuffer buffer;
    buffer.samples.assign(400000, 0.0f);
    commit_audio(stream, buffer, CaptureFormat{c.rate, c.channels}, 0, c.seconds);
    EXPECT_EQ(stream.committed_position, c.position);
    EXPECT_EQ(stream.drained, c.position);
    EXPECT_EQ(buffer.samples.size(), 400000 - c.position);
  }
}

}  // namespace
}  // namespace voice
