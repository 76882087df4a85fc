/*
 * Tests the updater from its parsers up to a complete update. The first tests call version,
 * manifest and minisign functions directly. UpdaterTest then joins a local fake server, a fresh
 * signing key and a temporary install folder: publish sets what the server offers, check and
 * download fetch it, and the folder's contents before and after show what install did. The last
 * test runs the fake server as a separate program and drives the updater against it.
 */
#include "platform/updater/updater.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/updater/updater_manifest.h"
#include "platform/updater/updater_minisign.h"
#include "platform/updater/updater_version.h"
#include "update_fixture.h"

namespace platform::updater {
namespace {

namespace fs = std::filesystem;
using updater_fixture::ArchiveEntry;
using updater_fixture::Bytes;
using updater_fixture::bytes_of;
using updater_fixture::FakeUpdateServer;
using updater_fixture::make_tar_gz;
using updater_fixture::SigningKey;

// Each pair is compared in both directions, so an ordering that calls two different versions equal
// fails too.
TEST(SemanticVersion, OrdersByTheRulesOfSemanticVersioning) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  // The pairs cover numeric order (0.9.9 before 0.10.0, beta.2 before beta.11, where text order
  // would be the reverse), a pre-release before its release, a shorter pre-release before a longer
  // one, and numbers before words (alpha.1 before alpha.beta). The last pair shows that a
  // pre-release of a later version still beats an earlier release.
  const Case cases[] = {
      {"0.7.11", "0.7.12"},          {"0.7.11", "0.8.0"},           {"0.9.9", "0.10.0"},
      {"0.7.11", "1.0.0"},           {"1.0.0-alpha", "1.0.0"},      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"}, {"1.0.0-beta.2", "1.0.0-beta.11"}, {"1.0.0-rc.1", "1.0.0"},
      {"0.7.11", "0.7.12-rc.1"},
  };
  for (const auto& c : cases) {
    auto lower = parse_version(c.lower);
    auto higher = parse_version(c.higher);
    ASSERT_TRUE(lower && higher) << c.lower << " / " << c.higher;
    EXPECT_LT(*lower, *higher) << c.lower << " < " << c.higher;
    EXPECT_GT(*higher, *lower) << c.higher << " > " << c.lower;
  }
  // Build metadata after "+" takes no part in the comparison.
  EXPECT_EQ(*parse_version("0.7.11"), *parse_version("0.7.11+build.5"));
}

TEST(SemanticVersion, RefusesWhatIsNotASemanticVersion) {
  // The texts have missing or extra parts, leading zeros, a "v" or space in front, and empty
  // identifiers. The last number has twenty nines, more than 64 bits can hold (about 1.8 * 10^19),
  // so it must be refused and not wrap around.
  for (const char* text : {"", "0.7", "0.7.11.1", "01.2.3", "1.02.3", "v0.8.0", "1.2.3-", "1.2.3-01", "1.2.3+",
                           "1.2.3-a..b", "1.2.x", " 1.2.3", "99999999999999999999.0.0"}) {
    auto parsed = parse_version(text);
    ASSERT_FALSE(parsed) << '"' << text << '"';
    // The message quotes the input unchanged, which makes a leading space or an empty text
    // visible.
    EXPECT_EQ(parsed.error().message, std::string("not a semantic version: \"") + text + "\"");
  }
}

TEST(Manifest, ReadsThePlatformEntryOrTheTopLevelArchive) {
  // Two platforms are listed, so reading the first entry instead of the requested one would return
  // the mac address.
  auto by_platform = parse_manifest(
      R"({"version":"0.8.0","notes":"Faster panes","pub_date":"2026-12-01T10:00:00Z",
          "platforms":{"darwin-aarch64":{"url":"https://x/mac","signature":"m"},
                       "linux-x86_64":{"url":"https://x/linux","signature":"l"}}})",
      "linux-x86_64");
  ASSERT_TRUE(by_platform) << by_platform.error().message;
  EXPECT_EQ(by_platform->version, "0.8.0");
  EXPECT_EQ(by_platform->notes, "Faster panes");
  EXPECT_EQ(by_platform->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(by_platform->url, "https://x/linux");
  EXPECT_EQ(by_platform->signature, "l");

  // Without "platforms" the archive is read from the top level, and absent optional fields stay
  // empty without an error.
  auto top_level = parse_manifest(R"({"version":"0.8.0","url":"https://x/a","signature":"s"})", "linux-x86_64");
  ASSERT_TRUE(top_level) << top_level.error().message;
  EXPECT_EQ(top_level->url, "https://x/a");
  EXPECT_EQ(top_level->notes, std::nullopt);
  EXPECT_EQ(top_level->pub_date, std::nullopt);
}

TEST(Manifest, FailsWhenItCannotBeReadForThisPlatform) {
  struct Case {
    const char* body;
    const char* error;
  };
  // A version given as the number 8 counts as missing. An entry without a signature gets the same
  // message as a platform that is not listed, and so does a manifest with no archive at all.
  const Case cases[] = {
      {"not json", "the update manifest is not valid JSON"},
      {"[1,2]", "the update manifest is not a JSON object"},
      {R"({"url":"u","signature":"s"})", "the update manifest has no version"},
      {R"({"version":8,"url":"u","signature":"s"})", "the update manifest has no version"},
      {R"({"version":"0.8.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "the update manifest lists no archive for linux-x86_64"},
      {R"({"version":"0.8.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "the update manifest lists no archive for linux-x86_64"},
      {R"({"version":"0.8.0"})", "the update manifest lists no archive for linux-x86_64"},
      {R"({"version":"0.8.0","platforms":[]})", "the update manifest's platforms is not an object"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_manifest(c.body, "linux-x86_64");
    ASSERT_FALSE(parsed) << c.body;
    EXPECT_EQ(parsed.error().message, c.error) << c.body;
  }
}

// The cases go through the three checks of verify_signature, with the exact message showing which
// one refused.
TEST(Minisign, AcceptsOnlyTheSignerTheBytesAndTheTrustedComment) {
  auto key = SigningKey::generate();
  auto other = SigningKey::generate();
  Bytes data = bytes_of("the archive's bytes");
  auto public_key = parse_public_key(key.public_key_file_base64());
  ASSERT_TRUE(public_key) << public_key.error().message;
  // 152 Base64 characters hold 112 to 114 bytes: the comment line plus 56 characters for the 42
  // key bytes and the line ends.
  EXPECT_EQ(key.public_key_file_base64().size(), 152u);

  // Same key id as `key` but another secret: a forgery that only the signature check can catch.
  auto impostor = SigningKey::generate();
  // The copied id gets this signer past the key id comparison.
  impostor.key_id() = key.key_id();

  // A signature file whose trusted comment was edited after signing.
  auto signed_text = *decode_base64(key.sign_file_base64(data));
  auto comment_at = signed_text.find("timestamp:");
  std::string edited = signed_text;
  // The replacement has the same length, so the file still parses and just the comment's text
  // differs from what was signed.
  edited.replace(comment_at, 10, "timestamp!");

  struct Case {
    const char* name;
    std::string signature;
    Bytes data;
    std::string error;  // empty: verifies
  };
  // Both signing modes have to verify. "another key" stops at the key id, the next three at the
  // signature over the data, and the edited comment at the global signature, after the data itself
  // has passed.
  const Case cases[] = {
      {"prehashed", key.sign_file_base64(data, true), data, ""},
      {"plain", key.sign_file_base64(data, false), data, ""},
      {"another key", other.sign_file_base64(data), data, "the update was signed with a different key"},
      {"same key id, another secret", impostor.sign_file_base64(data), data,
       "the update's signature does not match its archive"},
      {"changed bytes", key.sign_file_base64(data), bytes_of("the archive's bytez"),
       "the update's signature does not match its archive"},
      {"cut bytes", key.sign_file_base64(data), Bytes(data.begin(), data.end() - 1),
       "the update's signature does not match its archive"},
      {"edited trusted comment", updater_fixture::base64(edited), data,
       "the update signature's trusted comment has been altered"},
  };
  for (const auto& c : cases) {
    auto signature = parse_signature(c.signature);
    // Parsing must succeed in every case, so that the refusal comes from verify_signature and not
    // from the parser.
    ASSERT_TRUE(signature) << c.name << ": " << signature.error().message;
    auto verified = verify_signature(*public_key, *signature, c.data);
    if (c.error.empty()) {
      EXPECT_TRUE(verified) << c.name << ": " << verified.error().message;
    } else {
      ASSERT_FALSE(verified) << c.name;
      EXPECT_EQ(verified.error().message, c.error) << c.name;
    }
  }
}

// Each input passes the checks before the one it is meant to fail, which pins the order of the
// checks as well as their messages.
TEST(Minisign, RefusesMalformedKeyAndSignatureFiles) {
  using updater_fixture::base64;
  EXPECT_EQ(parse_public_key("not base64!").error().message, "the updater public key is not Base64 text");
  EXPECT_EQ(parse_public_key(base64("just one line\n")).error().message,
            "the updater public key is not a minisign public key file");
  // The inner text decodes to 12 bytes where 42 are required.
  EXPECT_EQ(parse_public_key(base64("untrusted comment: k\n" + base64("Ed too short") + "\n")).error().message,
            "the updater public key has the wrong length");
  EXPECT_EQ(parse_signature("%%%").error().message, "the update signature is not Base64 text");
  // Two lines, where a signature file needs at least four.
  EXPECT_EQ(parse_signature(base64("untrusted comment: s\nAAAA\n")).error().message,
            "the update signature is not a minisign signature file");
  // 74 is 2 + 8 + 64, so the length check passes and the algorithm check is reached.
  std::string wrong_algorithm(74, 'x');
  wrong_algorithm[0] = 'R';
  EXPECT_EQ(parse_signature(base64("untrusted comment: s\n" + base64(wrong_algorithm) +
                                   "\ntrusted comment: t\n" + base64(std::string(64, 'g')) + "\n"))
                .error()
                .message,
            "the update signature uses an unknown algorithm");
}

// The install folder of a fake program: its files as they were before an update attempt.
class InstallFolder {
 public:
  // The process id separates test programs running at the same time, and the counter separates
  // folders within one process.
  InstallFolder() {
    path_ = fs::temp_directory_path() / ("quorvane-updater-test-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(counter_++));
    fs::create_directories(path_);
    write("quorvane-desktop", "old desktop program", 0755);
    write("quorvane-mcp", "old graph server", 0755);
    // README is not part of the archives the tests build, so it shows whether an install leaves
    // other files alone.
    write("README", "keep me", 0644);
  }
  ~InstallFolder() { fs::remove_all(path_); }

  const fs::path& path() const { return path_; }

  // The temporary stream closes at the end of its statement, so the content is on file before the
  // mode is set. Setting the mode explicitly makes it independent of the umask.
  void write(const std::string& name, const std::string& content, int mode) {
    std::ofstream(path_ / name, std::ios::binary) << content;
    fs::permissions(path_ / name, static_cast<fs::perms>(mode));
  }

  // Every entry's name, content and mode.
  std::map<std::string, std::pair<std::string, int>> contents() const {
    // A map sorts by name, so two snapshots compare equal whatever order the folder is listed in.
    // A leftover temporary file would show up as an extra entry.
    std::map<std::string, std::pair<std::string, int>> files;
    for (const auto& entry : fs::directory_iterator(path_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      struct stat info{};
      ::stat(entry.path().c_str(), &info);
      // The mask 07777 keeps the set-user-id bit, so 04755 and 0755 stay distinguishable.
      files[entry.path().filename().string()] = {text.str(), static_cast<int>(info.st_mode & 07777)};
    }
    return files;
  }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// Gives each test its own server, key and folder, with settings that point at them. The members
// are built before the constructor's body runs, so the body can read the server's address and the
// folder's path.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() : key_(SigningKey::generate()) {
    settings_.base_url = server_.base_url();
    settings_.public_key = key_.public_key_file_base64();
    settings_.current_version = "0.7.11";
    settings_.install_dir = folder_.path();
    // Short limits keep a hanging test from blocking the run for long.
    settings_.connect_timeout = std::chrono::milliseconds(2000);
    settings_.manifest_timeout = std::chrono::milliseconds(3000);
    settings_.stall_timeout = std::chrono::milliseconds(3000);
  }

  // Publishes `archive` signed by `signer` as release `version`, listed under this platform.
  void publish(const std::string& version, const Bytes& archive, const SigningKey& signer) {
    server_.serve_archive("release.tar.gz", archive);
    nlohmann::json manifest = {
        {"version", version},
        {"notes", "Release notes"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", server_.archive_url("release.tar.gz")}, {"signature", signer.sign_file_base64(archive)}}}}}};
    server_.answer_manifest(200, manifest.dump());
  }

  // The second file's mode is 0750 while the installed one has 0755, so a test can tell that the
  // mode comes from the archive.
  Bytes new_release() {
    return make_tar_gz({{"quorvane-desktop", "new desktop program", 0755}, {"quorvane-mcp", "new graph server", 0750}});
  }

  // Uses EXPECT because googletest's ASSERT macros need a function returning void. After a failure
  // it returns an empty Update, so the caller does not dereference a missing value.
  Update checked_update() {
    auto offered = check(settings_);
    EXPECT_TRUE(offered) << offered.error().message;
    EXPECT_TRUE(offered && offered->has_value());
    return offered && *offered ? **offered : Update{};
  }

  FakeUpdateServer server_;
  SigningKey key_;
  InstallFolder folder_;
  Settings settings_;
};

TEST_F(UpdaterTest, OffersOnlyANewerRelease) {
  // Status 204 means there is no release to offer, which is a success with an empty result.
  server_.answer_manifest(204);
  auto none = check(settings_);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->has_value());

  // Equal, older, equal apart from build metadata, and a pre-release of the running version: none
  // of them is newer than 0.7.11.
  for (const char* version : {"0.7.11", "0.7.10", "0.7.11+rebuild", "0.7.11-rc.1"}) {
    publish(version, new_release(), key_);
    auto same_or_older = check(settings_);
    ASSERT_TRUE(same_or_older) << version << ": " << same_or_older.error().message;
    EXPECT_FALSE(same_or_older->has_value()) << version;
  }

  publish("0.8.0", new_release(), key_);
  auto update = checked_update();
  EXPECT_EQ(update.version, "0.8.0");
  EXPECT_EQ(update.current_version, "0.7.11");
  EXPECT_EQ(update.notes, "Release notes");
  EXPECT_EQ(update.pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(update.url, server_.archive_url("release.tar.gz"));
  // One check for the 204 answer, four in the loop and one for 0.8.0 make six.
  EXPECT_GE(server_.manifest_requests(), 6);
}

// A failed check must be an error and never pass for "no update".
TEST_F(UpdaterTest, CheckFailsOnAnyOtherAnswer) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // The first two fail on the status, the next two while the manifest is read, and the last on a
  // version that is text but not a semantic version.
  const Case cases[] = {
      {500, "oops", "the update server answered status 500"},
      {404, "", "the update server answered status 404"},
      {200, "{", "the update manifest is not valid JSON"},
      {200, R"({"version":"0.8.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "the update manifest lists no archive for linux-x86_64"},
      {200, R"({"version":"latest","url":"u","signature":"s"})",
       "the update manifest's version is not a semantic version: \"latest\""},
  };
  for (const auto& c : cases) {
    server_.answer_manifest(c.status, c.body);
    auto result = check(settings_);
    ASSERT_FALSE(result) << c.status << " " << c.body;
    EXPECT_EQ(result.error().message, c.error);
  }

  // The address is taken from a server that is destroyed at the end of the block, so the request
  // fails in transport and no status arrives.
  Settings unreachable = settings_;
  {
    FakeUpdateServer gone;
    unreachable.base_url = gone.base_url();
  }
  auto result = check(unreachable);
  ASSERT_FALSE(result);
  // Just the prefix is compared, because the rest is libcurl's own text.
  EXPECT_TRUE(result.error().message.starts_with("the update server request failed: ")) << result.error().message;
}

TEST_F(UpdaterTest, DownloadsVerifiesAndInstallsASignedRelease) {
  Bytes archive = new_release();
  publish("0.8.0", archive, key_);
  Update update = checked_update();

  // The running program keeps reading the file it was started from.
  std::ifstream running(folder_.path() / "quorvane-desktop", std::ios::binary);

  // The callback gets the size of each piece, not a running total, so the pieces are added up here
  // and must come to the archive's size.
  std::uint64_t received = 0;
  std::optional<std::uint64_t> announced;
  auto downloaded = download(settings_, update, [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
    received += chunk;
    announced = total;
  });
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  // The download hands back exactly the published bytes, and these are what install unpacks.
  EXPECT_EQ(downloaded->bytes(), archive);
  EXPECT_EQ(downloaded->version(), "0.8.0");
  EXPECT_EQ(received, archive.size());
  EXPECT_EQ(announced, archive.size());

  auto installed = install(settings_, *downloaded);
  ASSERT_TRUE(installed) << installed.error().message;
  auto files = folder_.contents();
  // Both programs have new content and the archive's modes, and README is unchanged.
  std::map<std::string, std::pair<std::string, int>> expected = {
      {"quorvane-desktop", {"new desktop program", 0755}},
      {"quorvane-mcp", {"new graph server", 0750}},
      {"README", {"keep me", 0644}},
  };
  EXPECT_EQ(files, expected);  // no temporary file left beside them

  // The stream was opened before the install. A rename puts a new file under the name while the
  // open one keeps its old content; writing into the file in place would show the new text here.
  std::stringstream old_image;
  old_image << running.rdbuf();
  EXPECT_EQ(old_image.str(), "old desktop program");
}

TEST_F(UpdaterTest, DownloadAndInstallInOneStep) {
  // The "./" in front of the name is dropped, so the entry replaces the file in the folder itself.
  publish("1.0.0", make_tar_gz({{"./quorvane-desktop", "one step", 0755}}), key_);
  auto done = download_and_install(settings_, checked_update());
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(folder_.contents()["quorvane-desktop"].first, "one step");
}

TEST_F(UpdaterTest, ABadDownloadLeavesTheProgramUntouched) {
  Bytes archive = new_release();
  // Half of the archive, used as a complete but shorter file on the server.
  Bytes truncated(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(archive.size() / 2));
  auto other_key = SigningKey::generate();
  // Taken once: every case must leave the folder exactly like this, so the snapshot holds for all
  // of them.
  auto before = folder_.contents();

  struct Case {
    const char* name;
    // Runs inside the loop just before the case, so each case replaces what the previous one
    // published.
    std::function<void()> set_up;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"signed with another key", [&] { publish("0.8.0", archive, other_key); },
       "the update was signed with a different key"},
      {"signature over other bytes",
       [&] {
         publish("0.8.0", archive, key_);
         // Replaces the bytes after signing; the manifest still carries the signature of the
         // original archive.
         server_.serve_archive("release.tar.gz", make_tar_gz({{"quorvane-desktop", "tampered", 0755}}));
       },
       "the update's signature does not match its archive"},
      {"archive cut short on the server",
       [&] {
         publish("0.8.0", archive, key_);
         // The transfer itself completes here, so it is the signature check that notices the
         // missing half.
         server_.serve_archive("release.tar.gz", truncated);
       },
       "the update's signature does not match its archive"},
      {"connection closed mid-archive",
       [&] {
         publish("0.8.0", archive, key_);
         // Here the connection ends before the announced body does. libcurl reports that, so the
         // failure comes before the signature is looked at.
         server_.serve_archive("release.tar.gz", archive, archive.size() / 2);
       },
       "the update server request failed: "},
      {"archive missing",
       [&] {
         publish("0.8.0", archive, key_);
         server_.serve_archive("other.tar.gz", archive);
         // The manifest names a file the server does not have and uses the top-level form without
         // "platforms".
         server_.answer_manifest(200, nlohmann::json{{"version", "0.8.0"},
                                                     {"url", server_.archive_url("missing.tar.gz")},
                                                     {"signature", key_.sign_file_base64(archive)}}
                                          .dump());
       },
       "the update server answered status 404"},
  };
  for (const auto& c : cases) {
    c.set_up();
    // The check still has to succeed in each case; only the download that follows may fail.
    Update update = checked_update();
    auto result = download_and_install(settings_, update);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().message.starts_with(c.error_prefix)) << c.name << ": " << result.error().message;
    EXPECT_EQ(folder_.contents(), before) << c.name;
  }

  // The offer is obtained with the normal settings, so the missing key is first met in download.
  Settings unkeyed = settings_;
  unkeyed.public_key.clear();
  publish("0.8.0", archive, key_);
  auto result = download(unkeyed, checked_update());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "this build has no updater public key");
}

TEST_F(UpdaterTest, ADownloadThatStopsMovingFails) {
  Bytes archive = new_release();
  publish("0.8.0", archive, key_);
  // The server sends half of the archive and then goes quiet with the transfer unfinished, which a
  // closed connection would not reproduce.
  server_.stall_archive("release.tar.gz", archive, archive.size() / 2);
  // 200 ms is far below the time between two looks at an idle transfer, so the failure is expected
  // at the first or second look and well within the 5 seconds allowed.
  settings_.stall_timeout = std::chrono::milliseconds(200);
  auto before = folder_.contents();

  auto started = std::chrono::steady_clock::now();
  auto result = download_and_install(settings_, checked_update());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the update server stopped sending data");
  // The transfer library looks at an idle transfer about once a second.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(folder_.contents(), before);
}

// Each archive is signed with the right key, so it passes verification and the refusal comes from
// install_archive.
TEST_F(UpdaterTest, ASignedButUnusableArchiveLeavesTheProgramUntouched) {
  Bytes archive = new_release();
  auto before = folder_.contents();
  struct Case {
    const char* name;
    Bytes archive;
    std::string error_prefix;
  };
  // Cutting 4 bytes removes the end of the gzip trailer, though the compressed data before it is
  // whole. In the cases that start with a good "quorvane-desktop" entry, that file is already
  // staged when the second entry is refused, so an unchanged folder shows that nothing was renamed
  // and no staged copy was left behind.
  const Case cases[] = {
      {"truncated", Bytes(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(archive.size() * 2 / 3)),
       "the update archive is damaged: "},
      {"last bytes missing", Bytes(archive.begin(), archive.end() - 4), "the update archive is damaged: "},
      {"not an archive", bytes_of("plain text, not gzip"), "the update archive is damaged: "},
      {"empty", make_tar_gz({}), "the update archive holds no files"},
      {"climbs out of the folder",
       make_tar_gz({{"quorvane-desktop", "new", 0755}, {"../escaped", "x", 0644}}),
       "the update archive holds something other than a program file: ../escaped"},
      {"absolute path", make_tar_gz({{"/tmp/quorvane-absolute", "x", 0644}}),
       "the update archive holds something other than a program file: "},
      {"nested file", make_tar_gz({{"quorvane-desktop", "new", 0755}, {"lib/libx.so", "x", 0644}}),
       "the update archive holds something other than a program file: lib/libx.so"},
      {"symbolic link", make_tar_gz({{"quorvane-desktop", "new", 0755}, {"quorvane-mcp", "/bin/sh", 0777, AE_IFLNK}}),
       "the update archive holds something other than a program file: quorvane-mcp"},
  };
  for (const auto& c : cases) {
    publish("0.8.0", c.archive, key_);
    auto result = download_and_install(settings_, checked_update());
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().message.starts_with(c.error_prefix)) << c.name << ": " << result.error().message;
    EXPECT_EQ(folder_.contents(), before) << c.name;
  }
  // The snapshot covers the install folder alone, so the absolute path is looked up separately.
  EXPECT_FALSE(fs::exists("/tmp/quorvane-absolute"));
}

TEST_F(UpdaterTest, ASetUserIdBitInTheArchiveIsDropped) {
  // 04755 masked with 0777 leaves 0755.
  publish("0.8.0", make_tar_gz({{"quorvane-desktop", "new", 04755}}), key_);
  ASSERT_TRUE(download_and_install(settings_, checked_update()));
  EXPECT_EQ(folder_.contents()["quorvane-desktop"], std::make_pair(std::string("new"), 0755));
}

// A program started with its standard output on a pipe; stopped with SIGTERM and reaped when destroyed.
class Program {
 public:
  explicit Program(std::vector<std::string> argv) {
    int out[2];
    // If no pipe can be made, both members stay -1 and the destructor has nothing to do.
    if (::pipe(out) != 0) return;
    // execv needs a list that ends in a null pointer. The pointers refer to the strings in argv,
    // which live until the constructor returns.
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's copy of the write end is closed before this. While it stayed open, read_line
    // would never see the end of the output.
    output_ = out[0];
  }
  ~Program() {
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait();
    }
    if (output_ >= 0) ::close(output_);
  }

  // The next line the program printed, without its newline; empty at end of output.
  std::string read_line() {
    // Reads one byte at a time so that nothing after the newline is taken from the pipe and lost
    // to the next call.
    std::string line;
    char c;
    while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // Waits for the program to end; its exit status, or -1 when it did not exit normally.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Forgets the reaped process, so the destructor neither signals nor waits for it again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Sends the signal without waiting. Call it before wait(), which resets pid_ to -1.
  void stop() { ::kill(pid_, SIGTERM); }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

// Runs the fake server as its own process, first to make a key pair and then once for each flag,
// and checks that the updater accepts or refuses what it serves.
TEST(StandaloneUpdateServer, ServesWhatTheDesktopUpdaterAccepts) {
  // Three separate temporary folders: the key files, the file to publish and the program being
  // updated.
  InstallFolder keys;
  InstallFolder release;
  InstallFolder program;
  release.write("quorvane-desktop", "desktop from the server", 0755);

  Program keygen({QUORVANE_FAKE_UPDATE_SERVER, "keygen", keys.path().string()});
  // The key is printed as a line of output and has the 152 characters that parse_public_key
  // expects in its tests.
  std::string public_key = keygen.read_line();
  ASSERT_EQ(keygen.wait(), 0);
  ASSERT_EQ(public_key.size(), 152u);
  std::ifstream public_file(keys.path() / "test-update.pub");
  std::stringstream public_text;
  public_text << public_file.rdbuf();
  // The printed key is the Base64 text of the whole public key file, the form that Settings takes.
  EXPECT_EQ(updater_fixture::base64(public_text.str()), public_key);
  // The secret key file must be readable and writable by its owner alone.
  EXPECT_EQ(fs::status(keys.path() / "test-update.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  struct Case {
    std::string flag;
    std::string error_prefix;  // empty: installs
  };
  // The flag for a wrong signature fails on the key id, the truncated archive on the signature
  // over the data, and the cut connection already in the transfer.
  const Case cases[] = {
      {"", ""},
      {"--no-update", ""},
      {"--wrong-signature", "the update was signed with a different key"},
      {"--truncated", "the update's signature does not match its archive"},
      {"--cut-connection", "the update server request failed: "},
  };
  for (const auto& c : cases) {
    // The first case installs a new program, so the old one is put back before every case.
    program.write("quorvane-desktop", "old desktop program", 0755);
    auto before = program.contents();
    std::vector<std::string> argv = {QUORVANE_FAKE_UPDATE_SERVER, "serve", "--key", (keys.path() / "test-update.key").string(),
                                     "--version", "0.8.1", "--file", (release.path() / "quorvane-desktop").string()};
    // An empty flag must not be passed on, since the server would receive it as an empty argument.
    if (!c.flag.empty()) argv.push_back(c.flag);
    Program server(argv);
    Settings settings;
    // Blocks until the server has printed its address, so the check does not start before there is
    // one to ask.
    settings.base_url = server.read_line();
    ASSERT_TRUE(settings.base_url.starts_with("http://127.0.0.1:")) << c.flag << ": " << settings.base_url;
    settings.public_key = public_key;
    settings.current_version = "0.7.11";
    settings.install_dir = program.path();

    auto offered = check(settings);
    ASSERT_TRUE(offered) << c.flag << ": " << offered.error().message;
    if (c.flag == "--no-update") {
      EXPECT_FALSE(offered->has_value());
      // Leaves the loop body early; the Program destructor stops and reaps this server.
      continue;
    }
    ASSERT_TRUE(offered->has_value()) << c.flag;
    EXPECT_EQ((*offered)->version, "0.8.1");
    auto installed = download_and_install(settings, **offered);
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(installed) << installed.error().message;
      EXPECT_EQ(program.contents()["quorvane-desktop"], std::make_pair(std::string("desktop from the server"), 0755));
    } else {
      ASSERT_FALSE(installed) << c.flag;
      EXPECT_TRUE(installed.error().message.starts_with(c.error_prefix)) << c.flag << ": " << installed.error().message;
      EXPECT_EQ(program.contents(), before) << c.flag;
    }
    // The server has to end normally with status 0 after SIGTERM. If the signal itself killed it,
    // wait would return -1.
    server.stop();
    EXPECT_EQ(server.wait(), 0) << c.flag;
  }
}

}  // namespace
}  // namespace platform::updater
