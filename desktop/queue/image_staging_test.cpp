/*
 * Tests the functions the image commands are built on: cleaning extensions, telling formats by
 * their first bytes, choosing the next name, opening a staging folder and putting images into it.
 * A folder is opened first, and writes and copies then go through the object that yields and
 * answer the name they chose. Tests that touch the disk make their own temp folder, so numbering
 * starts afresh. Several put links, pipes or plain files where something else belongs, and check
 * that nothing was written elsewhere as well as the refusal.
 */
#include "desktop/queue/image_staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/store_test_support.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using core::testing::TempDir;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A set, because directory iteration has no fixed order. It takes in every entry, so a leftover
// helper file would be counted too.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(ImageStagingTest, ExtensionsAreCleaned) {
  // Anything off the list becomes png instead of an error, so "exe", "j pg" and "png/.." all yield
  // an extension without a slash, dot or space.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" .JPEG ", "jpg"}, {"jpeg", "jpg"}, {"TIFF", "tif"}, {"tiff", "tif"}, {"HEIC", "heic"}, {"PDF", "png"},
      {"", "png"},        {"...png", "png"}, {"WebP", "webp"}, {"exe", "png"}, {"svg", "svg"}, {"avif", "avif"},
      {"heif", "heif"},   {"bmp", "bmp"},   {"gif", "gif"},   {"j pg", "png"}, {"png/..", "png"}, {"\tgif\n", "gif"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(sanitize_image_ext(given), expected) << "«" << given << "»";

  for (const std::string ext : {"png", "JPG", "jpeg", "Gif", "webp", "bmp", "tif", "TIFF", "heic", "heif", "avif", "svg"}) {
    EXPECT_TRUE(is_image_extension(ext)) << ext;
  }
  // Stricter than the cleaning above: case is ignored, but ".png" with its dot is no match, while
  // sanitize_image_ext strips leading dots.
  for (const std::string ext : {"txt", "", "pngx", "md", ".png"}) EXPECT_FALSE(is_image_extension(ext)) << ext;
}

TEST(ImageStagingTest, FormatsAreToldByTheirFirstBytes) {
  using namespace std::string_literals;
  // The 2 letters and 12 zero bytes fill the 14-byte file header, which puts the size 0x28 at
  // offset 14. The lookalike text that starts with BMW has the letters "nual" there.
  const std::string bmp_header = "BM"s + std::string(12, '\0') + "\x28\0\0\0"s;  // a 40-byte info header
  // Literals with zero bytes need the s suffix, because a plain literal would be cut at its first
  // zero. "\x20" is kept apart from "ftypavif" because f is a hex digit and would be read as part
  // of the escape.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"\x89PNG\r\n\x1a\n rest", "png"},
      {"\xFF\xD8\xFF\xDB", "jpg"},
      {"GIF89a", "gif"},
      {bmp_header, "bmp"},
      {"II*\0"s, "tif"},
      {"MM\0*"s, "tif"},
      {"RIFF\0\0\0\0WEBPVP8 "s, "webp"},
      {"\0\0\0\x20" "ftypavif"s, "avif"},
      {"\0\0\0\x18" "ftypmif1"s, "heic"},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", "svg"},
      {"<?xml version='1.0'?>\n<!-- drawn by hand -->\n<svg/>", "svg"},
      // Lookalikes and near misses.
      {"", std::nullopt},
      {"\x89PNG", std::nullopt},
      {"BMW owners' manual, chapter one: the engine", std::nullopt},
      {"<?xml version='1.0'?><config><secret>x</secret></config>", std::nullopt},
      {"RIFF\0\0\0\0WAVEfmt "s, std::nullopt},
      {"\0\0\0\x18" "ftypmp42"s, std::nullopt},
      {"root:x:0:0:root:/root:/bin/bash", std::nullopt},
  };
  for (const auto& [head, expected] : cases) {
    // The span only borrows the bytes of head, which lives until the end of the iteration.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
    EXPECT_EQ(image_format_of(std::span(bytes, head.size())), expected) << "«" << head << "»";
  }
}

TEST(ImageStagingTest, NextNameCountsPastTheLargestNumber) {
  struct NameCase {
    std::vector<std::string> existing;
    std::string ext;
    std::string expected;
  };
  // The prefix is exact: IMG-9.png and image-4.png do not count, so that folder starts at 1. The
  // extension is optional: img-5 counts, and with img-04.png beside it the next number is 6.
  // Extensions share one sequence, so img-7.gif leads to img-8.png.
  const std::vector<NameCase> cases = {
      {{}, "png", "img-1.png"},
      {{"img-3.jpg", "img-10.png", "notes.txt"}, "png", "img-11.png"},
      {{"img-7.gif"}, "png", "img-8.png"},
      {{"img-", "img-x.png", "img-.png", "IMG-9.png", "image-4.png"}, "jpg", "img-1.jpg"},
      {{"img-5", "img-2-copy.png", "img-04.png"}, "gif", "img-6.gif"},
      {{"img-4294967295.png"}, "png", "img-4294967296.png"},  // the largest 32-bit number still counts
      {{"img-4294967296.png", "img-2.png"}, "png", "img-3.png"},  // too large to read: ignored
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& name : c.existing) write_text(dir / name, "x");
    // The folder is given as a parent and a name, so the temp folder itself serves as the image
    // folder here.
    auto folder = open_image_folder(dir.path().parent_path(), dir.path().filename().string());
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(next_image_name(*folder, c.ext), c.expected);
    // An open directory that was read to its end yields nothing more until it is rewound; without
    // that, the second answer would fall back to img-1.
    EXPECT_EQ(next_image_name(*folder, c.ext), c.expected) << "a second listing of the same folder";
  }
}

TEST(ImageStagingTest, StagingFolderAndGitignore) {
  TempDir dir;
  const fs::path cwd = dir / "proj";
  fs::create_directories(cwd);
  // The trailing "/./" must be gone from the resulting path, which is compared with the canonical
  // one.
  auto folder = stage_image_dir(cwd.string() + "/./");
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(folder->path, fs::canonical(cwd) / ".quorvane" / "images");
  EXPECT_TRUE(fs::is_directory(folder->path));
  EXPECT_EQ(read_text(cwd / ".quorvane" / ".gitignore"), "*\n");

  auto name = write_new_image(*folder, "png", std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'});
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_EQ(*name, "img-1.png");
  EXPECT_EQ(read_text(folder->path / "img-1.png"), "\x89PNG");

  // An existing .gitignore is left alone, and so is one that is a dangling link.
  write_text(cwd / ".quorvane" / ".gitignore", "custom\n");
  // Also shows that existing folders are accepted, as they must be from the second image on.
  ASSERT_TRUE(stage_image_dir(cwd));
  EXPECT_EQ(read_text(cwd / ".quorvane" / ".gitignore"), "custom\n");
  const fs::path other = dir / "other";
  fs::create_directories(other / ".quorvane");
  fs::create_symlink(dir / "elsewhere.txt", other / ".quorvane" / ".gitignore");
  ASSERT_TRUE(stage_image_dir(other));
  // Creating a file through the dangling link would have made its target appear here.
  EXPECT_FALSE(fs::exists(dir / "elsewhere.txt"));
}

TEST(ImageStagingTest, StagingFolderRefusals) {
  TempDir dir;
  write_text(dir / "file.txt", "x");
  fs::create_directories(dir / "outside");
  // The link is tried at both levels, as .quorvane itself and as images inside a real .quorvane,
  // since checking only one would let the other through.
  fs::create_directories(dir / "linked-quorvane");
  fs::create_directory_symlink(dir / "outside", dir / "linked-quorvane" / ".quorvane");
  fs::create_directories(dir / "linked-images" / ".quorvane");
  fs::create_directory_symlink(dir / "outside", dir / "linked-images" / ".quorvane" / "images");
  fs::create_directories(dir / "file-images" / ".quorvane");
  write_text(dir / "file-images" / ".quorvane" / "images", "not a folder");

  struct Refusal {
    fs::path cwd;
    // Only the beginning is compared, because some messages end in the system's error text. Empty
    // marks the one case that must succeed.
    std::string expected_start;
  };
  const std::vector<Refusal> cases = {
      {dir / "missing", "working directory '" + (dir / "missing").string() + "' is not accessible: "},
      {dir / "file.txt", "working directory '" + (dir / "file.txt").string() + "' is not a directory"},
      {"/", "refusing to stage an image at the filesystem root"},
      {dir / "outside" / "..", ""},  // fine: canonicalised to the temp folder itself
      {dir / "linked-quorvane", "'" + (dir / "linked-quorvane" / ".quorvane").string() + "' is a symbolic link"},
      {dir / "linked-images", "'" + (dir / "linked-images" / ".quorvane" / "images").string() + "' is a symbolic link"},
      {dir / "file-images", "Not a directory"},
  };
  for (const auto& c : cases) {
    auto folder = stage_image_dir(c.cwd);
    if (c.expected_start.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // good result. This case stages into the temp folder itself and leaves "outside" empty for
      // the last check.
      EXPECT_TRUE(folder) << c.cwd << ": " << folder.error().message;
      continue;
    }
    ASSERT_FALSE(folder) << c.cwd;
    EXPECT_TRUE(folder.error().message.starts_with(c.expected_start)) << folder.error().message;
  }
  // Nothing was written through the links.
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST(ImageStagingTest, ConcurrentStagingsNeverShareAName) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kImagesEach = 25;
  std::vector<std::thread> threads;
  // One list per thread, all made before the first thread starts, so appending needs no lock.
  std::vector<std::vector<std::string>> names(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread opens the folder on its own, as two panes sharing a working directory do.
      auto folder = stage_image_dir(dir.path());
      // A thread that cannot open the folder leaves its list empty, which the size check after the
      // join reports.
      if (!folder) return;
      for (int i = 0; i < kImagesEach; ++i) {
        const std::vector<std::uint8_t> bytes(100, static_cast<std::uint8_t>(t));
        if (auto name = write_new_image(*folder, "png", bytes)) names[t].push_back(*name);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(names[t].size(), std::size_t{kImagesEach}) << "thread " << t;
    for (const auto& name : names[t]) {
      EXPECT_TRUE(all.insert(name).second) << name << " handed out twice";
      // Every file still holds the bytes of the thread that named it: nothing was overwritten.
      EXPECT_EQ(read_text(dir / ".quorvane" / "images" / name), std::string(100, static_cast<char>(t)));
    }
  }
  // 8 threads with 25 images each make 200 entries; more would mean leftovers, fewer a lost image.
  EXPECT_EQ(names_in(dir / ".quorvane" / "images").size(), std::size_t{kThreads * kImagesEach});
}

TEST(ImageStagingTest, CopiesAndSourcesAreChecked) {
  TempDir dir;
  auto folder = stage_image_dir(dir.path());
  ASSERT_TRUE(folder);
  std::string big(300000, '\0');
  // The bytes step by 7 and wrap at 256: 0, 7, 14, and at i = 37 the value 259 becomes 3. With
  // 300000 of them, a copy that stops after one small read is noticed.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  write_text(dir / "shot.png", big);

  auto source = open_image_source(dir / "shot.png");
  ASSERT_TRUE(source) << source.error().message;
  // The copy takes the source already opened, not its path, so what was checked at opening is what
  // gets copied.
  auto copied = copy_new_image(*folder, "png", *source);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(read_text(folder->path / *copied), big);

  // A folder and a named pipe are no image sources; the pipe must not block the open.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  for (const fs::path& path : {dir.path(), dir / "pipe.png"}) {
    auto refused = open_image_source(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "'" + path.string() + "' is not a file");
  }
  // Inside a folder, a link is not followed.
  fs::create_symlink(dir / "shot.png", folder->path / "img-9.png");
  // The link leads to a good image, so being a link is the only reason to refuse it; the regular
  // copy of the same picture opens.
  EXPECT_FALSE(open_image_in(*folder, "img-9.png"));
  EXPECT_TRUE(open_image_in(*folder, *copied));
  auto missing = open_image_source(dir / "nothing.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

}  // namespace
}  // namespace desktop
