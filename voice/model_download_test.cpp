/*
 * Runs the model download against a fake hub and checks the result, the files left on disk and the
 * progress reports. The fixture gives the hub one generated body under "tiny.en", selects that
 * model and builds options whose base address carries a mode; the mode decides how the hub
 * behaves, from a plain answer to a stalled one. Selecting comes before downloading, because the
 * download takes the model from the settings and not from an argument. The mirror settings are
 * tested apart, by setting environment variables and reading back the resulting source.
 */
#include "voice/model_download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <openssl/evp.h>

#include "fake_model_hub.h"
#include "voice/settings.h"
#include "voice/voice_test_support.h"

namespace voice {
namespace {

// Lower-case hex with two digits a byte, so the 20 bytes of a SHA-1 become 40 characters. The
// leading zero in "%02x" matters: the byte 0x0a must give "0a", not "a".
std::string sha1_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha1(), nullptr);
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string, so
// comparing it with the model fails instead of throwing.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ModelDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed seed yields the same 3,000,000 bytes in each run, so sizes and digests are
    // repeatable.
    std::mt19937 random(7);
    model_.resize(3'000'000);
    for (auto& c : model_) c = static_cast<char>(random());
    hub_.add_model("tiny.en", model_);
    ASSERT_TRUE(set_model("tiny.en").has_value());
  }

  // The digest table is replaced by one computed from the generated body, since the published
  // digest could not match it. A stall limit of one second keeps the slow cases short, and a zero
  // interval lifts the throttling of progress reports.
  DownloadOptions options(const std::string& mode) {
    DownloadOptions o;
    o.source.base_url = hub_.base_url(mode);
    o.source.sha1 = {{"tiny.en", sha1_hex(model_)}};
    o.limits.stall = std::chrono::seconds(1);
    o.progress_interval = std::chrono::milliseconds(0);
    return o;
  }

  core::Result<void> download(const DownloadOptions& o) {
    return download_model(o, [this](const DownloadProgress& p) { progress_.push_back(p); });
  }

  // Dereferencing needs a catalogue id: for other names model_path_for() returns nullopt.
  std::filesystem::path target() const { return *model_path_for("tiny.en"); }
  std::filesystem::path part() const { return target().string() + ".part"; }

  test::TempHome home_;
  quorvane_test::FakeModelHub hub_;
  std::string model_;
  std::vector<DownloadProgress> progress_;
};

TEST_F(ModelDownloadTest, ProgressComesAndTheModelAppearsWholeUnderItsName) {
  ASSERT_TRUE(download(options("ok")).has_value());
  EXPECT_EQ(read(target()), model_);
  EXPECT_FALSE(std::filesystem::exists(part()));
  ASSERT_FALSE(progress_.empty());
  // Equal neighbours pass; only a count that goes backwards fails.
  for (std::size_t i = 1; i < progress_.size(); ++i) EXPECT_GE(progress_[i].downloaded, progress_[i - 1].downloaded);
  EXPECT_EQ(progress_.back().downloaded, model_.size());
  EXPECT_EQ(progress_.back().total, model_.size());
}

TEST_F(ModelDownloadTest, WithoutALengthTotalIsZeroAndRedirectsOnTheSameLoopbackHostAreFollowed) {
  ASSERT_TRUE(download(options("nolength")).has_value());
  EXPECT_EQ(progress_.back().total, 0u);
  EXPECT_EQ(progress_.back().downloaded, model_.size());
  // Without this removal the last check could be met by the file of the first download, and a
  // redirect that wrote nothing would go unnoticed.
  std::filesystem::remove(target());
  ASSERT_TRUE(download(options("redirect")).has_value());
  EXPECT_EQ(read(target()), model_);
}

TEST_F(ModelDownloadTest, FailuresLeaveNoModelFile) {
  struct Case {
    const char* mode;
    std::string error_part;
  };
  // All five cases share one home, so what one failure leaves behind is there for the next. The
  // texts are matched as substrings, and "short" pins only the prefix. In the "trickle" text, 1024
  // is the default of DownloadLimits and 1 s is the stall limit set in options().
  for (const Case& c : {Case{"missing", "model download failed: HTTP 404 Not Found"},
                        Case{"insecure", "model download failed: refusing plain http to example.invalid"},
                        Case{"short", "model download failed: "},
                        Case{"stall", "model download failed: the model hub stopped sending data"},
                        Case{"trickle", "model download failed: the model hub stayed slower than 1024 bytes/s for 1 s"}}) {
    SCOPED_TRACE(c.mode);
    auto result = download(options(c.mode));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find(c.error_part), std::string::npos) << result.error().message;
    EXPECT_FALSE(std::filesystem::exists(target()));
  }
  // Checked after several failures in a row: the suffix is added to the model's name, not to a
  // part that already exists.
  EXPECT_FALSE(std::filesystem::exists(models_dir() / "ggml-tiny.en.bin.part.part"));
}

TEST_F(ModelDownloadTest, AnInterruptedDownloadResumesFromItsPart) {
  ASSERT_FALSE(download(options("short")).has_value());
  // Half of 3,000,000 is 1,500,000 bytes, at offsets 0 to 1,499,999. The resumed request must
  // therefore ask for "bytes=1500000-", the first offset not yet on disk.
  ASSERT_EQ(std::filesystem::file_size(part()), model_.size() / 2);
  auto resumed = download(options("ok"));
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
  EXPECT_EQ(read(target()), model_);
  EXPECT_EQ(hub_.ranges().back(), "bytes=" + std::to_string(model_.size() / 2) + "-");
}

TEST_F(ModelDownloadTest, AWrongChecksumRefusesTheFileAndDropsThePart) {
  auto o = options("ok");
  // Forty hex digits have the right form for a SHA-1, so the refusal has to come from comparing
  // digests.
  o.source.sha1["tiny.en"] = std::string(40, '0');
  auto result = download(o);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("SHA-1"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(target()));
  EXPECT_FALSE(std::filesystem::exists(part())) << "a part that cannot become the model is dropped";
}

TEST(DownloadOptionsFromEnvironment, AMirrorKeepsThePublishedDigestsUnlessTheTableReplacesThem) {
  const auto published = default_model_source().sha1;
  struct Case {
    const char* hub;
    const char* table;
    std::string base_url;
    std::string tiny;
    std::string base;
  };
  const std::string mirror = "https://mirror.example/resolve/main/";
  // The first row has a table but no mirror, and "tiny.en=aa" is ignored: the published digest
  // stays. The last row replaces tiny.en with "aa" while base.en, absent from the table, keeps its
  // published digest.
  for (const Case& c : {Case{nullptr, "tiny.en=aa", default_model_source().base_url, published.at("tiny.en"),
                             published.at("base.en")},
                        Case{mirror.c_str(), nullptr, mirror, published.at("tiny.en"), published.at("base.en")},
                        Case{mirror.c_str(), "tiny.en=aa,base.en=bb", mirror, "aa", "bb"},
                        Case{mirror.c_str(), "tiny.en=aa", mirror, "aa", published.at("base.en")}}) {
    SCOPED_TRACE(std::string(c.hub ? c.hub : "no hub") + " / " + (c.table ? c.table : "no table"));
    // Unsetting matters as much as setting: a value left by the previous row or by the caller's
    // environment would otherwise leak into a row that expects none.
    if (c.hub) ::setenv("QUORVANE_VOICE_MODEL_HUB", c.hub, 1); else ::unsetenv("QUORVANE_VOICE_MODEL_HUB");
    if (c.table) ::setenv("QUORVANE_VOICE_MODEL_SHA1", c.table, 1); else ::unsetenv("QUORVANE_VOICE_MODEL_SHA1");
    auto source = download_options_from_environment().source;
    EXPECT_EQ(source.base_url, c.base_url);
    EXPECT_EQ(source.sha1.at("tiny.en"), c.tiny);
    EXPECT_EQ(source.sha1.at("base.en"), c.base);
    EXPECT_EQ(source.sha1.at("small.en"), published.at("small.en"));
  }
  ::unsetenv("QUORVANE_VOICE_MODEL_HUB");
  ::unsetenv("QUORVANE_VOICE_MODEL_SHA1");
}

// The hub holds only "tiny.en", so a 404 after selecting another model shows that the request
// follows the selection.
TEST_F(ModelDownloadTest, TheSelectedModelNamesTheFileAndAddress) {
  ASSERT_TRUE(set_model("large-v3-turbo-q5_0").has_value());
  EXPECT_EQ(model_path_for("large-v3-turbo-q5_0")->filename(), "ggml-large-v3-turbo-q5_0.bin");
  EXPECT_TRUE(model_url(default_model_source(), "large-v3-turbo-q5_0")->ends_with("/resolve/main/ggml-large-v3-turbo-q5_0.bin"));
  EXPECT_EQ(model_path_for("../../etc/passwd"), std::nullopt) << "only catalogue ids name a path";
  auto result = download(options("ok"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "model download failed: HTTP 404 Not Found");
}

}  // namespace
}  // namespace voice
