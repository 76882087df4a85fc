/*
 * Checks the settings through the real file system: a test calls a setter and reads the raw file,
 * or plants a file and calls the getter. The fixture supplies a temporary home, and the paths it
 * reports must match the folder the settings code derives from HOME. The last test does without
 * the fixture because it needs HOME to be unset.
 */
#include "voice/settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "voice/voice_test_support.h"

namespace voice {
namespace {

// A missing file reads as an empty string here, so an expected non-empty value also proves that
// the file exists.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is destroyed at the end of the statement, which flushes the content
  // before a getter opens the file.
  std::ofstream(path, std::ios::binary) << content;
}

class SettingsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no settings carry over from one test
  // to the next.
  test::TempHome home_;
};

TEST_F(SettingsTest, LanguageIsNormalisedOrRefusedBeforeAnyFileIsTouched) {
  struct Case {
    const char* input;
    const char* stored;  // null: refused
    const char* error;
  };
  const Case cases[] = {
      {" EN ", "en", nullptr},
      {"auto", "auto", nullptr},
      {"English", nullptr, "invalid language 'english': use 'auto' or a two-letter code"},
      {"é1", nullptr, "invalid language 'é1': use 'auto' or a two-letter code"},
      {"e", nullptr, "invalid language 'e': use 'auto' or a two-letter code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Starting each case without the folder lets the last check below show that a refusal did not
    // create it, whatever the previous case wrote.
    std::filesystem::remove_all(home_.quorvane());
    auto result = set_language(c.input);
    if (c.stored != nullptr) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(read(home_.quorvane() / "voice_language"), c.stored);
      EXPECT_EQ(get_language(), c.stored);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
      EXPECT_FALSE(std::filesystem::exists(home_.quorvane())) << "a refused value creates nothing";
    }
  }
}

TEST_F(SettingsTest, ModelIdsMustComeFromTheCatalogue) {
  ASSERT_TRUE(set_model(" small.en ").has_value());
  EXPECT_EQ(read(home_.quorvane() / "voice_model"), "small.en");
  auto refused = set_model("medium");
  ASSERT_FALSE(refused.has_value());
  // The message lists the ids in catalogue order, so a change to the catalogue has to be repeated
  // here.
  EXPECT_EQ(refused.error().message,
            "invalid model id 'medium'; allowed: tiny.en, base.en, small.en, large-v3-turbo-q5_0");
  EXPECT_EQ(get_model(), "small.en") << "the file keeps its previous value";
}

TEST_F(SettingsTest, FilesReadAsTheirDefaultsUnlessExactlySet) {
  EXPECT_FALSE(get_enabled());
  EXPECT_TRUE(get_cleanup());
  EXPECT_EQ(get_language(), "auto");
  EXPECT_EQ(get_model(), "base.en");
  EXPECT_EQ(get_input_device(), std::nullopt);
  EXPECT_EQ(get_vocab(), "");

  // None of these contents is a recognised value: "yes" is not "1" and "false" is not "0", so both
  // switches keep their defaults, and blank text counts as no value.
  write(home_.quorvane() / "voice_enabled", "yes");
  write(home_.quorvane() / "voice_cleanup", "false");
  write(home_.quorvane() / "voice_language", "");
  write(home_.quorvane() / "voice_model", "  \n");
  write(home_.quorvane() / "voice_input_device", "   ");
  EXPECT_FALSE(get_enabled());
  EXPECT_TRUE(get_cleanup());
  EXPECT_EQ(get_language(), "auto");
  EXPECT_EQ(get_model(), "base.en");
  EXPECT_EQ(get_input_device(), std::nullopt);

  // Surrounding white space, such as a newline left by an editor, must not hide a valid value.
  write(home_.quorvane() / "voice_enabled", " 1\n");
  write(home_.quorvane() / "voice_cleanup", "0\n");
  EXPECT_TRUE(get_enabled());
  EXPECT_FALSE(get_cleanup());
}

TEST_F(SettingsTest, SwitchesWriteOneOrZero) {
  ASSERT_TRUE(set_enabled(true).has_value());
  ASSERT_TRUE(set_cleanup(false).has_value());
  EXPECT_EQ(read(home_.quorvane() / "voice_enabled"), "1");
  EXPECT_EQ(read(home_.quorvane() / "voice_cleanup"), "0");
}

TEST_F(SettingsTest, InputDeviceIsTrimmedAndBlankMeansTheSystemDefault) {
  // This runs before anything has been stored, so there is neither a file nor a value to clear.
  EXPECT_TRUE(set_input_device(std::nullopt).has_value()) << "no file to remove is no error";
  ASSERT_TRUE(set_input_device(" USB Mic ").has_value());
  EXPECT_EQ(get_input_device(), "USB Mic");
  ASSERT_TRUE(set_input_device("  ").has_value());
  EXPECT_FALSE(std::filesystem::exists(home_.quorvane() / "voice_input_device"));
}

TEST_F(SettingsTest, VocabularyIsCutOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t stored;
  };
  // In the first case "é" fills bytes 3999 and 4000, so a cut at 4000 would split it and the cut
  // moves back to 3999. The last case counts two spaces, ten letters and a newline.
  const Case cases[] = {
      {std::string(3999, 'a') + "é", 3999},  // 4001 bytes ending in a two-byte character
      {std::string(4001, 'a'), 4000},
      {std::string(4000, 'a'), 4000},
      {"  Kubernetes\n", 13},  // stored untrimmed
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_vocab(c.text).has_value());
    EXPECT_EQ(read(home_.quorvane() / "voice_vocab").size(), c.stored);
    EXPECT_EQ(get_vocab(), c.text.substr(0, c.stored));
  }
}

TEST_F(SettingsTest, StatisticsNeedAllThreeKeysAndADamagedFileIsReplaced) {
  // The duration is missing, so the 10 words are not counted: after the next dictation the total
  // is 3, not 13.
  write(home_.quorvane() / "voice_stats.json", R"({"total_words": 10, "total_dictations": 2})");
  EXPECT_EQ(get_stats().total_words, 0u);
  record_stats(3, 1.5);
  auto stats = get_stats();
  EXPECT_EQ(stats.total_words, 3u);
  EXPECT_EQ(stats.total_dictations, 1u);
  EXPECT_DOUBLE_EQ(stats.total_duration_secs, 1.5);
  EXPECT_EQ(read(home_.quorvane() / "voice_stats.json"),
            "{\n  \"total_words\": 3,\n  \"total_dictations\": 1,\n  \"total_duration_secs\": 1.5\n}");

  // In turn: text that is not JSON, JSON that is not an object, a negative count, and a duration
  // given as a string.
  for (const char* damaged : {"not json", "[]", R"({"total_words": -1, "total_dictations": 1, "total_duration_secs": 1})",
                              R"({"total_words": 1, "total_dictations": 1, "total_duration_secs": "1"})"}) {
    write(home_.quorvane() / "voice_stats.json", damaged);
    EXPECT_EQ(get_stats().total_dictations, 0u) << damaged;
  }
}

TEST_F(SettingsTest, ASetterFailsWithTheSystemErrorWhenTheFolderCannotBeMade) {
  // A plain file at the folder's own path makes creating the directory fail, whatever the user's
  // permissions.
  write(home_.quorvane(), "a file where the folder should be");
  auto result = set_enabled(true);
  ASSERT_FALSE(result.has_value());
  // Only this fragment is compared, since the wording and number of the error depend on the
  // platform.
  EXPECT_NE(result.error().message.find("os error"), std::string::npos) << result.error().message;
}

TEST(SettingsWithoutHome, LiveUnderTmp) {
  // The value is copied because the pointer from getenv may not survive unsetenv. The check below
  // is an EXPECT, which does not return early, so HOME is restored even when it fails.
  std::optional<std::string> old;
  if (const char* home = std::getenv("HOME")) old = home;
  ::unsetenv("HOME");
  EXPECT_EQ(settings_dir(), std::filesystem::path("/tmp/.quorvane"));
  if (old) ::setenv("HOME", old->c_str(), 1);
}

}  // namespace
}  // namespace voice
