// Capture from real devices: a private PulseAudio daemon with two null sinks whose monitors ALSA names as
// PCMs (through the test HOME's .asoundrc), so PortAudio lists and opens real, named input devices.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "core/log.h"
#include "core/program_path.h"
#include "voice/capture.h"
#include "voice/dictation.h"
#include "voice/settings.h"
#include "voice/voice_test_support.h"

extern char** environ;

namespace voice {
namespace {

// Looks argv[0] up through PATH and passes on this process's environment, which is how the
// children get the PULSE variables set for the suite. Returns -1 when the spawn fails.
pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// Blocks until the child has ended and reaps it; a child killed by a signal gives -1 rather than
// an exit code.
int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Home, environment and speech file are made once for the suite, while the daemon belongs to a
// single test, so a test can also run without one.
class PulseCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new test::TempHome();
    run_ = home_->path() / "run";
    std::filesystem::create_directories(run_);
    // Ties each PCM name to one sink's monitor: sound played into mic_b is what quorvane_mic_b
    // records, and the default hears mic_a.
    std::ofstream(home_->path() / ".asoundrc") << "pcm.quorvane_mic_a { type pulse; device \"mic_a.monitor\" }\n"
                                                   "pcm.quorvane_mic_b { type pulse; device \"mic_b.monitor\" }\n"
                                                   "pcm.!default { type pulse; device \"mic_a.monitor\" }\n"
                                                   "ctl.!default { type pulse }\n";
    ::setenv("PULSE_RUNTIME_PATH", run_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + (run_ / "native").string()).c_str(), 1);
    wav_ = new std::filesystem::path(home_->path() / "speech.wav");
    pid_t speak = spawn({"espeak-ng", "-w", wav_->string(), "push the branch and open a pull request"});
    ASSERT_EQ(wait_exit(speak), 0);
  }
  static void TearDownTestSuite() {
    delete wav_;
    delete home_;
  }

  void start_daemon() {
    // Staying in the foreground makes the spawned pid the daemon's own, which stop_daemon needs
    // for its signal. With -n the default script is skipped, so the modules named here are the
    // ones loaded, and the negative idle time stops it from exiting while no client is connected.
    daemon_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                     "--log-target=stderr", "--log-level=error",
                     "-L", "module-native-protocol-unix socket=" + (run_ / "native").string() + " auth-anonymous=1",
                     "-L", "module-null-sink sink_name=mic_a", "-L", "module-null-sink sink_name=mic_b"});
    ASSERT_GT(daemon_, 0);
    // The socket file serves as the sign of readiness, polled 100 times at 50 ms, so for about 5 s
    // at most.
    for (int i = 0; i < 100 && !std::filesystem::exists(run_ / "native"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(std::filesystem::exists(run_ / "native"));
  }
  void stop_daemon() {
    // TearDown comes here even when no daemon was started. The check also matters for kill, where
    // 0 and -1 address many processes instead of one.
    if (daemon_ <= 0) return;
    ::kill(daemon_, SIGTERM);
    wait_exit(daemon_);
    daemon_ = -1;
    // A leftover socket file would make the next start_daemon believe its daemon is ready at once.
    std::filesystem::remove(run_ / "native");
  }
  void TearDown() override { stop_daemon(); }

  // Plays the speech into a sink in real time; the player is stopped by its pid.
  pid_t play(const std::string& sink) {
    return spawn({"paplay", "--latency-msec=20", "--device=" + sink, wav_->string()});
  }

  static test::TempHome* home_;
  static std::filesystem::path run_;
  static std::filesystem::path* wav_;
  pid_t daemon_ = -1;
  test::EventLog events_;
};
test::TempHome* PulseCaptureTest::home_ = nullptr;
std::filesystem::path PulseCaptureTest::run_;
std::filesystem::path* PulseCaptureTest::wav_ = nullptr;

TEST_F(PulseCaptureTest, DevicesAreListedByNameAndTheChosenOneRecordsWhatPlays) {
  start_daemon();
  auto names = list_input_devices(portaudio_host_factory());
  EXPECT_NE(std::find(names.begin(), names.end(), "quorvane_mic_a"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "quorvane_mic_b"), names.end());

  // Chooses the device that is not the default. If the stored name were ignored, the capture would
  // listen to mic_a, where nothing plays, and the peak check would fail.
  ASSERT_TRUE(set_input_device("quorvane_mic_b").has_value());
  auto buffer = std::make_shared<CaptureBuffer>();
  auto stop = std::make_shared<StopSignal>();
  std::promise<core::Result<CaptureFormat>> ready;
  auto report = ready.get_future();
  std::thread capture(run_capture_thread, portaudio_host_factory(), events_.emitter(), buffer, stop,
                      std::move(ready), CaptureLimits{});
  // Waiting for the report before playing means the stream is already started and the beginning of
  // the speech is not missed.
  auto format = report.get();
  ASSERT_TRUE(format.has_value()) << format.error().message;
  EXPECT_GE(format->channels, 1u);
  EXPECT_LE(format->channels, 2u);
  pid_t player = play("mic_b");
  wait_exit(player);
  // Gives the tail of the speech time to pass through the monitor and the ring before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop->raise();
  capture.join();
  // Clears the choice so that it does not carry over to another test in the same home.
  ASSERT_TRUE(set_input_device(std::nullopt).has_value());

  std::vector<float> samples = buffer->samples;
  // The rate counts all channels, so the comparison means one second for mono and stereo alike.
  ASSERT_GT(samples.size(), format->samples_per_second()) << "more than a second of audio";
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 0.05f) << "the speech reached the buffer";
  auto levels = events_.named("voice://level");
  ASSERT_FALSE(levels.empty());
  float loudest = 0;
  for (const auto& level : levels) loudest = std::max(loudest, level.payload.get<float>());
  // Levels are RMS × 8, so 0.1 asks for one published chunk with an RMS above 0.0125.
  EXPECT_GT(loudest, 0.1f);
}

// The text expected is what choose_device returns when the host has no default input, so the test
// also shows that a setup failure reaches the caller of start_recording.
TEST_F(PulseCaptureTest, WithoutADaemonThereIsNoMicrophone) {
  DictationOptions options;
  Dictation dictation(std::move(options));
  auto started = dictation.start_recording(events_.emitter());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message, "no microphone input device found");
}

}  // namespace
}  // namespace voice
