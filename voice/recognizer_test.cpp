/*
 * Tests the recogniser with a micro model written on the spot, and the cache that shares loaded
 * recognisers. The recogniser's output is held against a pass made directly on whisper.cpp, so no
 * expected text is written down here. The recogniser tests share one model file for the whole
 * suite, while the cache tests write theirs afresh for each test under catalogue ids, since the
 * cache finds its model through the selected id.
 */
#include "voice/recognizer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <whisper.h>

#include "voice/catalogue.h"
#include "voice/model_cache.h"
#include "voice/settings.h"
#include "voice/testing/test_model.h"
#include "voice/voice_test_support.h"

namespace voice {
namespace {

// The segments of a pass made straight on the library, for comparing with ours.
std::vector<Seg> direct_pass(const std::filesystem::path& model, const std::vector<float>& samples) {
  whisper_context* context =
      whisper_init_from_file_with_params(model.c_str(), whisper_context_default_params());
  // These settings have to follow the ones in SpeechRecognizer::run(); if one that affects
  // decoding changes there and not here, the comparison no longer tells anything about our
  // wrapping.
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = recogniser_threads();
  params.language = "en";
  params.no_context = true;
  params.suppress_blank = true;
  params.temperature_inc = 0.0f;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  std::vector<Seg> segments;
  // A failed pass gives an empty list, the same as a pass without speech.
  if (whisper_full(context, params, samples.data(), int(samples.size())) == 0) {
    for (int i = 0; i < whisper_full_n_segments(context); ++i) {
      std::string text = whisper_full_get_segment_text(context, i);
      if (!is_annotation(text)) segments.push_back({text, whisper_full_get_segment_t1(context, i)});
    }
  }
  whisper_free(context);
  return segments;
}

// The model is written once for the suite, since the tests only read it. The statics are pointers
// so that the temporary home is made and removed with the suite, not at program start and exit.
class RecognizerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    model_dir_ = new test::TempHome();
    model_ = new std::filesystem::path(model_dir_->path() / "micro.bin");
    ASSERT_TRUE(testing::write_test_model(*model_, testing::kMicroModel).has_value());
  }
  static void TearDownTestSuite() {
    // Deletes the path object only; the file lies inside the temporary home.
    delete model_;
    delete model_dir_;
  }
  static test::TempHome* model_dir_;
  static std::filesystem::path* model_;
};
test::TempHome* RecognizerTest::model_dir_ = nullptr;
std::filesystem::path* RecognizerTest::model_ = nullptr;

TEST_F(RecognizerTest, APassGivesTheSameSegmentsAsTheLibraryItself) {
  auto recognizer = SpeechRecognizer::load(*model_);
  ASSERT_TRUE(recognizer.has_value()) << recognizer.error().message;
  auto samples = test::voiced_audio(3.0, 16000);
  PassOptions options;
  options.language = "en";
  auto ours = (*recognizer)->run(samples, options);
  ASSERT_TRUE(ours.has_value()) << ours.error().message;
  auto theirs = direct_pass(*model_, samples);
  ASSERT_EQ(ours->size(), theirs.size());
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    EXPECT_EQ((*ours)[i].text, theirs[i].text);
    EXPECT_EQ((*ours)[i].end_cs, theirs[i].end_cs);
  }
  // Two empty lists would pass the comparison above, so this makes sure that there was text to
  // compare.
  EXPECT_FALSE(concat_segments(*ours).empty()) << "the micro model should say something";
}

TEST_F(RecognizerTest, AFileThatIsNoModelFailsToLoadWithItsPath) {
  auto bogus = model_dir_->path() / "bogus.bin";
  // The temporary stream closes at the end of the statement, so the text is on file before load()
  // opens it.
  std::ofstream(bogus) << "not a model";
  auto recognizer = SpeechRecognizer::load(bogus);
  ASSERT_FALSE(recognizer.has_value());
  EXPECT_NE(recognizer.error().message.find("bogus.bin"), std::string::npos);
}

TEST_F(RecognizerTest, ARaisedAbortFlagEndsThePassEarly) {
  auto recognizer = SpeechRecognizer::load(*model_);
  ASSERT_TRUE(recognizer.has_value());
  // Raised before the pass starts, which makes the outcome independent of timing. The options hold
  // only a pointer, so the flag has to outlive run().
  std::atomic<bool> abort{true};
  PassOptions options;
  options.abort = &abort;
  auto result = (*recognizer)->run(test::voiced_audio(3.0, 16000), options);
  // whisper.cpp reports an aborted pass as a failure or as a pass without segments.
  EXPECT_TRUE(!result.has_value() || result->empty());
}

// The lower bound covers machines that do not report their core count, where zero must not get
// through.
TEST(ThreadCount, IsCappedAndPositive) {
  EXPECT_GE(recogniser_threads(), 1);
  EXPECT_LE(recogniser_threads(), int(kMaxRecogniserThreads));
}

// Writes models for two ids and leaves the others absent, so a test can switch between loadable
// models or select one that is missing.
class ModelCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(models_dir());
    for (const char* id : {"tiny.en", "base.en"}) {
      ASSERT_TRUE(testing::write_test_model(*model_path_for(id), testing::kMicroModel).has_value());
    }
  }
  test::TempHome home_;
};

TEST_F(ModelCacheTest, ConcurrentCallersShareOneLoad) {
  ASSERT_TRUE(set_model("tiny.en").has_value());
  ModelCache cache;
  // Sized before the threads start: growing the vector later would invalidate the references they
  // hold. Each thread writes its own slot, so the slots need no lock.
  std::vector<std::shared_ptr<SpeechRecognizer>> seen(6);
  std::vector<std::thread> callers;
  for (auto& slot : seen) {
    callers.emplace_back([&cache, &slot] { slot = ensure_model_loaded(cache).value(); });
  }
  // The slots may be read only after the joins, which make the threads' writes visible here.
  for (auto& caller : callers) caller.join();
  for (const auto& recognizer : seen) EXPECT_EQ(recognizer, seen.front());
}

TEST_F(ModelCacheTest, AChangedModelReloadsOnceAndAMissingOneFailsWithoutTouchingTheCache) {
  ModelCache cache;
  ASSERT_TRUE(set_model("tiny.en").has_value());
  // Holding this pointer keeps the first recogniser alive, so the second one cannot be given the
  // same address and the inequality below is meaningful.
  auto tiny = ensure_model_loaded(cache).value();
  ASSERT_TRUE(set_model("base.en").has_value());
  auto base = ensure_model_loaded(cache).value();
  EXPECT_NE(base, tiny);
  EXPECT_EQ(ensure_model_loaded(cache).value(), base) << "the second call reuses the reload";

  // A catalogue id whose file the fixture did not write, so the call fails because the model is
  // absent.
  ASSERT_TRUE(set_model("small.en").has_value());
  auto missing = ensure_model_loaded(cache);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Whisper model not downloaded yet");
  // The failed call must leave the earlier recogniser in the cache, not clear it.
  EXPECT_EQ(cache.loaded->recognizer, base);
}

}  // namespace
}  // namespace voice
