/*
 * Runs the pane image commands against real temp folders and checks the answered path, the bytes
 * on disk and the exact error text. The fixture registers three panes that differ only in working
 * directory, so a case picks its situation by pane id: a project folder, none at all, or the
 * filesystem root. Staging cases call the command and then read the file back through the answered
 * path, joined to the project folder. The reading and clipboard cases use no pane and compare
 * whole JSON answers.
 */
#include "desktop/queue/image_staging_commands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "desktop/queue/queue_test_support.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using testing::CommandFixture;
using testing::EchoPane;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next step runs.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The shell's clipboard as the image commands see it: whatever PNG the test puts there.
class ClipboardApp : public platform::AppHandle {
 public:
  // std::nullopt stands for a clipboard without an image.
  explicit ClipboardApp(std::optional<std::vector<std::uint8_t>> png) : png_(std::move(png)) {}
  void emit(const std::string&, const Json&) noexcept override {}
  std::optional<std::vector<std::uint8_t>> clipboard_image_png() override { return png_; }

 private:
  std::optional<std::vector<std::uint8_t>> png_;
};

class ImageCommandsTest : public CommandFixture {
 protected:
  ImageCommandsTest() {
    fs::create_directories(cwd_);
    register_pane("pane", pane_, "w", "claude", cwd_.string());
    // These two panes are refused for different reasons: one has no directory to stage in, the
    // other has one that is the root.
    register_pane("no-cwd", pane_, "w", "claude", std::nullopt);
    register_pane("at-root", pane_, "w", "claude", "/");
  }

  // Must stay declared before cwd_, whose initialiser reads it.
  core::testing::TempDir work_;
  fs::path cwd_ = work_ / "proj";
  EchoPane pane_;
};

TEST_F(ImageCommandsTest, StagedBytesGetNumberedNamesAndAGitignore) {
  auto first = stage_image_bytes(context(), "pane", bytes_of("\x89PNG first"), "png");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, ".quorvane/images/img-1.png");
  EXPECT_EQ(read_file(cwd_ / ".quorvane/images/img-1.png"), "\x89PNG first");
  EXPECT_EQ(read_file(cwd_ / ".quorvane/.gitignore"), "*\n");

  // Numbering goes on from the largest number present, whatever its extension: img-1.png and
  // img-10.gif give 11, and ".JPEG " is cleaned to jpg.
  write_file(cwd_ / ".quorvane/images/img-10.gif", "older");
  auto second = stage_image_bytes(context(), "pane", bytes_of("jpeg"), ".JPEG ");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, ".quorvane/images/img-11.jpg");
}

TEST_F(ImageCommandsTest, StagingRefusals) {
  // A folder with an image extension, so the refusal has to come from the file type and not from
  // the name.
  fs::create_directories(work_ / "folder.png");
  struct Refusal {
    std::string name;
    std::function<CommandResult()> call;
    std::string error;
  };
  const std::vector<Refusal> cases = {
      {"empty data before the pane lookup", [&] { return stage_image_bytes(context(), "unknown", {}, "png"); },
       "empty image"},
      {"unknown pane", [&] { return stage_image_bytes(context(), "unknown", bytes_of("x"), "png"); }, "pane not found"},
      {"pane without cwd", [&] { return stage_image_bytes(context(), "no-cwd", bytes_of("x"), "png"); },
       "this pane has no working directory to stage the image in"},
      {"pane at the root", [&] { return stage_image_bytes(context(), "at-root", bytes_of("x"), "png"); },
       "refusing to stage an image at the filesystem root"},
      {"file for unknown pane", [&] { return stage_image_file(context(), "unknown", "/etc/hostname"); },
       "pane not found"},
      {"missing source", [&] { return stage_image_file(context(), "pane", (work_ / "nope.png").string()); },
       "image '" + (work_ / "nope.png").string() + "' is not accessible: No such file or directory"},
      {"folder source", [&] { return stage_image_file(context(), "pane", (work_ / "folder.png").string()); },
       "'" + (work_ / "folder.png").string() + "' is not a file"},
  };
  for (const auto& c : cases) {
    auto result = c.call();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
  }
  // The two source cases use a pane with a good working directory, so this holds only if the
  // source is checked before the staging folder is made.
  EXPECT_FALSE(fs::exists(cwd_ / ".quorvane")) << "no refusal creates the staging folder";
}

TEST_F(ImageCommandsTest, StagedFilesAreCopiedWithTheirExtension) {
  write_file(work_ / "Screen Shot.TIFF", "tiff bytes");
  write_file(work_ / "noext", "raw bytes");
  fs::create_symlink(work_ / "Screen Shot.TIFF", work_ / "link.webp");
  struct Copy {
    fs::path src;
    std::string staged;
    std::string content;
  };
  // All cases stage into one folder, so the expected numbers rise with their order; moving a case
  // changes the names.
  const std::vector<Copy> cases = {
      {work_ / "Screen Shot.TIFF", ".quorvane/images/img-1.tif", "tiff bytes"},
      {work_ / "noext", ".quorvane/images/img-2.png", "raw bytes"},
      // The user's own link is the file they chose: its target's extension counts.
      {work_ / "link.webp", ".quorvane/images/img-3.tif", "tiff bytes"},
  };
  for (const auto& c : cases) {
    auto staged = stage_image_file(context(), "pane", c.src.string());
    ASSERT_TRUE(staged) << staged.error().message;
    EXPECT_EQ(*staged, c.staged);
    EXPECT_EQ(read_file(cwd_ / staged->get<std::string>()), c.content);
  }
}

TEST_F(ImageCommandsTest, LinkedStagingFoldersAreNotFollowed) {
  const fs::path outside = work_ / "outside";
  fs::create_directories(outside);
  // Following this link would put the image in a folder outside the project.
  fs::create_directory_symlink(outside, cwd_ / ".quorvane");
  auto staged = stage_image_bytes(context(), "pane", bytes_of("x"), "png");
  ASSERT_FALSE(staged);
  // The error names the canonical path, so the expected text is canonicalised as well; it would
  // differ where the temp folder is itself reached through a link.
  EXPECT_EQ(staged.error().message,
            "'" + (fs::canonical(cwd_) / ".quorvane").string() + "' is a symbolic link; images are not staged through links");
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ImageCommandsTest, SimultaneousStagingsKeepEveryImage) {
  constexpr int kThreads = 6;
  // Sized before the threads start: each thread writes only its own element and needs no lock. A
  // failed staging leaves its element empty.
  std::vector<std::string> staged(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      if (auto path = stage_image_bytes(context(), "pane", Bytes(64, static_cast<std::uint8_t>('a' + t)), "png")) {
        staged[t] = path->get<std::string>();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_FALSE(staged[t].empty()) << t;
    distinct.insert(staged[t]);
    // The content ties a name to its thread: thread 2 must find 64 times 'c'. Distinct names alone
    // would not show an overwritten file.
    EXPECT_EQ(read_file(cwd_ / staged[t]), std::string(64, static_cast<char>('a' + t)));
  }
  EXPECT_EQ(distinct.size(), std::size_t{kThreads});
}

TEST_F(ImageCommandsTest, ReadImageFilesKeepsImagesInOrder) {
  write_file(work_ / "notes.txt", "text");
  write_file(work_ / "shot.PNG", "png bytes");
  write_file(work_ / "photo.jpeg", "jpeg bytes");
  // README is never created, so the call can succeed only if paths without an image extension are
  // passed over before they are opened.
  auto items = read_image_files(context(), {(work_ / "notes.txt").string(), (work_ / "shot.PNG").string(),
                                            (work_ / "photo.jpeg").string(), (work_ / "README").string()});
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_EQ(*items, Json::array({Json::array({bytes_of("png bytes"), "png"}), Json::array({bytes_of("jpeg bytes"), "jpg"})}));

  // The first path is readable, yet the answer is an error and not a partial list.
  auto missing = read_image_files(context(), {(work_ / "shot.PNG").string(), (work_ / "gone.png").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  EXPECT_EQ(*read_image_files(context(), {}), Json::array());
}

TEST_F(ImageCommandsTest, ClipboardImageComesAsPng) {
  auto holding = std::make_shared<ClipboardApp>(bytes_of("\x89PNG\r\n\x1a\n"));
  // Built by hand to swap in the clipboard; state and runtime remain the fixture's.
  CommandContext with_image{state(), context().runtime, holding, "main"};
  EXPECT_EQ(*read_clipboard_image(with_image), Json::array({bytes_of("\x89PNG\r\n\x1a\n"), "png"}));

  auto empty = std::make_shared<ClipboardApp>(std::nullopt);
  CommandContext without_image{state(), context().runtime, empty, "main"};
  EXPECT_EQ(*read_clipboard_image(without_image), Json(nullptr));
}

}  // namespace
}  // namespace desktop
