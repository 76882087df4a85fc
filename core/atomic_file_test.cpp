/*
 * Checks file replacement against a real folder: the content, the permission bits and what is left
 * beside the target. The fixture gives each test an empty folder and removes it afterwards. One
 * test covers writes that succeed, the other a write that cannot start and one that is staged but
 * dropped.
 */
#include "core/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace core {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders;
    // the removal below clears anything left under the same name.
    folder_ = fs::temp_directory_path() / ("atomic-file-test-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static mode_t mode_of(const fs::path& file) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    // Keeps the set-id and sticky bits as well as the permissions, so a stray one would fail the
    // comparison.
    return info.st_mode & 07777;
  }
  // Only the named files: no temporary file may be left beside them.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    // `directory_iterator` gives no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
};

TEST_F(AtomicFileTest, WritesAndReplacesWithTheGivenOrTheKeptMode) {
  const fs::path file = folder_ / "settings.json";
  ASSERT_TRUE(write_file_atomically(file, "first", 0600));
  EXPECT_EQ(read(file), "first");
  EXPECT_EQ(mode_of(file), 0600u);  // exactly as asked, whatever the umask

  ::chmod(file.c_str(), 0640);
  // 0600 is passed but must lose to the 0640 set just above.
  ASSERT_TRUE(write_file_atomically(file, "second", 0600, ExistingMode::keep));
  EXPECT_EQ(read(file), "second");
  EXPECT_EQ(mode_of(file), 0640u);

  // The explicit length of 6 carries the null byte and what follows; without it the string would
  // end after "th".
  ASSERT_TRUE(write_file_atomically(file, std::string("th\0ird", 6), 0644));
  EXPECT_EQ(read(file), std::string("th\0ird", 6));
  EXPECT_EQ(mode_of(file), 0644u);
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicFileTest, AFailedOrAbandonedWriteLeavesTheOldFileAndNoTemporary) {
  // The temporary file cannot be created in a folder that does not exist, and the error must name
  // the target, not the temporary name.
  auto missing = write_file_atomically(folder_ / "no-such-folder" / "file", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "could not write " + (folder_ / "no-such-folder" / "file").string() + ": No such file or directory");

  const fs::path file = folder_ / "kept";
  std::ofstream(file) << "old";
  {
    // The bytes are complete and flushed here, so only the missing `replace_target` makes the
    // destructor remove the file.
    auto staged = StagedFile::begin(file, 0644);
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->append("half of the new"));
    ASSERT_TRUE(staged->finish());
  }  // never put in place
  EXPECT_EQ(read(file), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace core
