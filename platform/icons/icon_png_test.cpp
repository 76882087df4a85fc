/*
 * Runs the encoder on real files made in a per-process temporary folder, then decodes the returned
 * bytes to compare pixel sizes. The fixture creates the folder before each test and removes it
 * with its contents afterwards.
 */
#include "platform/icons/icon_png.h"

#include <unistd.h>

#include <fstream>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

class IconPngTest : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time out of each other's folder.
  IconPngTest() : folder_(fs::temp_directory_path() / ("quorvane-icon-test-" + std::to_string(::getpid()))) {
    fs::create_directories(folder_);
  }
  ~IconPngTest() override { fs::remove_all(folder_); }

  fs::path write_png(const std::string& name, int width, int height) {
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(image, 0x4fffb0ff);
    fs::path file = folder_ / name;
    gdk_pixbuf_save(image, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(image);
    return file;
  }

  fs::path write_text(const std::string& name, const std::string& text) {
    fs::path file = folder_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed out.
    std::ofstream(file) << text;
    return file;
  }

  fs::path folder_;
};

// The PNG's size as a decoder reads it; none when the bytes are not a PNG image.
std::optional<std::pair<int, int>> png_size(const std::vector<std::uint8_t>& png) {
  static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The length test must come first, because the comparison reads eight bytes from `png`.
  if (png.size() < 8 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
  std::optional<std::pair<int, int>> size;
  if (image != nullptr) size = std::make_pair(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image));
  // The loader owns the pixbuf, so both dimensions are read before this releases it.
  g_object_unref(loader);
  return size;
}

TEST_F(IconPngTest, ReducesToTheLongerSideAndNeverEnlargesRasterImages) {
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="8" viewBox="0 0 16 8"><rect width="16" height="8" fill="#4daffe"/></svg>)";
  struct Case {
    fs::path file;
    std::pair<int, int> size;
  };
  // With a limit of 64, 50x200 shrinks by 64/200 to 16x64, and 64x10 sits exactly on the limit and
  // stays. The 16x8 drawing grows to 64x32 because it is scalable.
  const Case cases[] = {
      {write_png("wide.png", 128, 96), {64, 48}},
      {write_png("tall.png", 50, 200), {16, 64}},
      {write_png("small.png", 32, 32), {32, 32}},
      {write_png("exact.png", 64, 10), {64, 10}},
      {write_text("vector.svg", svg), {64, 32}},
  };
  for (const auto& c : cases) {
    auto png = icon_png(c.file, 64);
    ASSERT_TRUE(png) << c.file << ": " << png.error().message;
    EXPECT_EQ(png_size(*png), c.size) << c.file;
  }
}

TEST_F(IconPngTest, FailsOnWhatIsNotAnImage) {
  // One file exists but holds plain text under an image name; the other is never created.
  for (const fs::path& file : {write_text("notes.png", "not an image"), folder_ / "missing.png"}) {
    auto png = icon_png(file, 64);
    ASSERT_FALSE(png) << file;
    EXPECT_TRUE(png.error().message.starts_with("cannot read icon " + file.string())) << png.error().message;
  }
}

}  // namespace
}  // namespace platform
