// Image files for agent panes: the staging folder `.quorvane/images` in a pane's working directory, the
// numbered names "img-" + n + "." + extension, and writing or copying an image under a fresh name.
//
// Everything below works through an open folder descriptor: a `.quorvane` or `images` that is a symbolic
// link is refused rather than followed, and a new image is created with O_EXCL, so two stagings into one
// folder at the same moment (two panes sharing a working directory, a pane and the prompt queue) get two
// different names instead of overwriting each other. Errors carry the operating system's text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/posix.h"
#include "core/result.h"

namespace desktop {

using UniqueFd = core::Fd;

// An open image folder and the absolute path it was opened at. Listing it moves the descriptor's shared
// position, so one ImageFolder is used by one thread at a time; each staging opens its own.
struct ImageFolder {
  UniqueFd fd;
  std::filesystem::path path;
};

// The relative path of a staged image as typed into a pane: ".quorvane/images/" + name.
inline constexpr std::string_view kStagedImagePrefix = ".quorvane/images/";

// Cleans an extension: surrounding blanks and leading dots removed, ASCII lower-cased, "jpeg" -> "jpg",
// "tiff" -> "tif"; one of png jpg gif bmp tif svg webp heic heif avif is kept, anything else is "png".
std::string sanitize_image_ext(std::string_view ext);

// True for the twelve extensions read as images (png jpg jpeg gif webp bmp tif tiff heic heif avif svg),
// compared case-insensitively.
bool is_image_extension(std::string_view ext);

// "img-" + n + "." + ext, n being one more than the largest number after "img-" among the folder's names
// (1 for an empty or unreadable folder). Never fails.
std::string next_image_name(const ImageFolder& folder, std::string_view ext);

// Prepares `.quorvane/images` inside the canonical form of `cwd` (created with missing parents), and a
// `.gitignore` holding "*" in `.quorvane` when that file is missing, and opens the staging folder.
core::Result<ImageFolder> stage_image_dir(const std::filesystem::path& cwd);

// Creates the folder `name` inside `parent` (and `parent` with its parents), mode 0777 before the umask,
// and opens it. Fails when it already exists.
core::Result<ImageFolder> create_image_folder(const std::filesystem::path& parent, std::string_view name);
// Opens the existing folder `name` inside `parent`; a symbolic link is refused.
core::Result<ImageFolder> open_image_folder(const std::filesystem::path& parent, std::string_view name);

// Writes `bytes` as a new image with the next free name in `folder`; answers the name. A file that could
// not be written completely is removed.
core::Result<std::string> write_new_image(const ImageFolder& folder, std::string_view ext,
                                          std::span<const std::uint8_t> bytes);

// Copies the regular file open at `source_fd` into `folder` under the next free name; answers the name.
core::Result<std::string> copy_new_image(const ImageFolder& folder, std::string_view ext, const UniqueFd& source);

// Opens a file for reading as an image source: `path` as given (it may be a link the user chose), or
// `name` inside `folder`, where a symbolic link is refused. Anything but a regular file is refused, and a
// named pipe never blocks the open.
core::Result<UniqueFd> open_image_source(const std::filesystem::path& path);
core::Result<UniqueFd> open_image_in(const ImageFolder& folder, const std::string& name);

// Reads the whole regular file open at `source`.
core::Result<std::vector<std::uint8_t>> read_whole_file(const UniqueFd& source);

// Text of the current errno, as the interface shows it.
std::string os_error_text(int error_number);

}  // namespace desktop
