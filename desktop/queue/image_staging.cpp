/*
 * Creates numbered image files in a folder held open by descriptor, and opens and reads the files
 * they come from. A caller first gets an ImageFolder, either the staging folder of a working
 * directory or a named folder, and then writes bytes or copies an open source into it. Both ways
 * meet in one helper that asks for the next free name, creates the file exclusively and tries
 * again if the name was taken meanwhile. No lock is involved: the listing only suggests a name,
 * and the exclusive create decides who gets it.
 */
#include "desktop/queue/image_staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

namespace desktop {

namespace {

// kStagedImagePrefix in the header spells out the same two folder names, so a change here must be
// made there too or the typed paths will not match the files.
constexpr std::string_view kQuorvaneFolder = ".quorvane";
constexpr std::string_view kImagesFolder = "images";
constexpr std::string_view kGitignore = ".gitignore";
// The pattern matches everything in the folder, the .gitignore itself included, so git shows none
// of it as untracked.
constexpr std::string_view kGitignoreContent = "*\n";
constexpr std::string_view kNamePrefix = "img-";
// A name taken by a concurrent staging makes us list the folder again; this many collisions in a row
// means something keeps filling the folder, and we give up rather than spin.
constexpr int kMaxNameAttempts = 64;
constexpr std::size_t kCopyBufferBytes = 128 * 1024;

// Holds only the final spellings: "jpeg" and "tiff" are rewritten before this list is searched.
constexpr std::array<std::string_view, 10> kKeptExtensions = {"png", "jpg",  "gif",  "bmp",  "tif",
                                                               "svg", "webp", "heic", "heif", "avif"};
// An extension added only here would be accepted as an image but then labelled "png" by
// sanitize_image_ext, so the kept list must grow with it.
constexpr std::array<std::string_view, 12> kImageExtensions = {"png", "jpg", "jpeg", "gif", "webp", "bmp",
                                                                "tif", "tiff", "heic", "heif", "avif", "svg"};

// Changes only A to Z, whatever the locale; bytes of non-ASCII characters pass through untouched.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The number after "img-" in a folder entry's name, when it has one that fits 32 bits.
std::optional<std::uint32_t> image_number(std::string_view name) {
  if (!name.starts_with(kNamePrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kNamePrefix.size());
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  // Parsing stops at the first non-digit, so "img-12.png" and "img-12-old.png" both give 12.
  // "img-.png" has no digits and "img-4294967296.png" does not fit, so both are ignored.
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  return number;
}

// Makes `name` inside `parent_fd` a folder if it is not one yet, then opens it without following a link.
core::Result<UniqueFd> make_and_open_folder(int parent_fd, std::string_view name, const std::filesystem::path& path) {
  const std::string entry(name);
  // An existing entry is accepted here whatever it is; the open below then refuses it unless it is
  // a real folder.
  if (::mkdirat(parent_fd, entry.c_str(), 0777) != 0 && errno != EEXIST) return core::fail(os_error_text(errno));
  UniqueFd fd(::openat(parent_fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // Saved because the fstatat below may overwrite errno. That call only chooses a clearer
    // message; the link has already been refused.
    const int open_error = errno;
    struct stat info {};
    if (::fstatat(parent_fd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
      return core::fail("'" + path.string() + "' is a symbolic link; images are not staged through links");
    }
    return core::fail(os_error_text(open_error));
  }
  return fd;
}

void write_gitignore_if_missing(int quorvane_fd) {
  // O_EXCL also refuses a dangling link, so an existing entry of any kind is left as it is.
  UniqueFd fd(::openat(quorvane_fd, std::string(kGitignore).c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  // Best effort: staging goes on even if the file cannot be created or written. The "!" is there
  // because some compilers warn about an ignored result despite a plain cast to void.
  if (fd) (void)!::write(fd.get(), kGitignoreContent.data(), kGitignoreContent.size());
}

core::Result<> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  return core::write_all(fd, std::span(data, size), "could not write the image");
}

core::Result<> copy_all(int from, int to) {
  std::vector<std::uint8_t> buffer(kCopyBufferBytes);
  while (true) {
    // Reads from the descriptor's current position, so the source must not have been read before.
    // A short read is normal, and only 0 means the end.
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::fail(os_error_text(errno));
    }
    if (got == 0) return {};
    QV_TRY_VOID(write_all(to, buffer.data(), static_cast<std::size_t>(got)));
  }
}

// Creates a new file under the next free name and fills it with `fill`; a file that could not be filled
// completely is removed again.
template <class Fill>
core::Result<std::string> create_new_image(const ImageFolder& folder, std::string_view ext, Fill fill) {
  // The folder is listed anew on every attempt. If two stagings both see 4 as the largest number
  // and want "img-5.png", the loser gets EEXIST, lists again and takes "img-6.png". Only the full
  // name is exclusive: "img-5.png" and "img-5.jpg" can both come out of such a race.
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::string name = next_image_name(folder, ext);
    UniqueFd fd(::openat(folder.fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
      if (errno == EEXIST) continue;  // taken a moment ago by another staging
      return core::fail(os_error_text(errno));
    }
    core::Result<> filled = fill(fd.get());
    // Closed by hand because some write errors are reported only at close; release() gives up
    // ownership first so the destructor does not close the number a second time.
    if (filled && ::close(fd.release()) != 0) filled = core::fail(os_error_text(errno));
    if (!filled) {
      ::unlinkat(folder.fd.get(), name.c_str(), 0);
      return std::unexpected(std::move(filled).error());
    }
    return name;
  }
  return core::fail("no free image name in '" + folder.path.string() + "'");
}

core::Result<UniqueFd> checked_source(UniqueFd fd, const std::string& shown) {
  if (!fd) return core::fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return core::fail(os_error_text(errno));
  // The check is made on the open descriptor and not on the path, so the file examined is the very
  // file that is read later.
  if (!S_ISREG(info.st_mode)) return core::fail("'" + shown + "' is not a file");
  return fd;
}

}  // namespace

std::string os_error_text(int error_number) { return std::strerror(error_number); }

std::string sanitize_image_ext(std::string_view ext) {
  std::string_view cleaned = trim_blanks(ext);
  while (cleaned.starts_with('.')) cleaned.remove_prefix(1);
  // For " .JPEG " the steps give ".JPEG", "JPEG", "jpeg" and finally "jpg". The result is one of
  // the ten kept extensions whatever came in, which matters because next_image_name puts it into
  // the file name unchecked: "../x" becomes "/x" and then "png".
  std::string lower = ascii_lower(cleaned);
  if (lower == "jpeg") return "jpg";
  if (lower == "tiff") return "tif";
  for (const std::string_view kept : kKeptExtensions) {
    if (lower == kept) return lower;
  }
  return "png";
}

bool is_image_extension(std::string_view ext) {
  // Expects the extension without its dot and trims nothing, so ".png" is not recognised.
  const std::string lower = ascii_lower(ext);
  for (const std::string_view known : kImageExtensions) {
    if (lower == known) return true;
  }
  return false;
}

std::string next_image_name(const ImageFolder& folder, std::string_view ext) {
  // Wide enough that one past the largest 32-bit number still counts up.
  std::uint64_t largest = 0;
  // closedir also closes the descriptor it was given, so the listing works on a duplicate and the
  // folder's own descriptor stays open.
  const int listing_fd = ::dup(folder.fd.get());
  DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
  // A failed fdopendir does not take over the descriptor, so it has to be closed here.
  if (listing == nullptr && listing_fd >= 0) ::close(listing_fd);
  if (listing != nullptr) {
    ::rewinddir(listing);  // the duplicate shares its position with earlier listings of this folder
    while (const dirent* entry = ::readdir(listing)) {
      if (const auto number = image_number(entry->d_name)) largest = std::max<std::uint64_t>(largest, *number);
    }
    ::closedir(listing);
  }
  // Numbers count across extensions and gaps are not refilled: "img-3.png" and "img-7.jpg" lead to
  // 8. If the listing failed this gives 1, which may be taken, but the exclusive create keeps that
  // file from being overwritten.
  return std::string(kNamePrefix) + std::to_string(largest + 1) + "." + std::string(ext);
}

core::Result<ImageFolder> stage_image_dir(const std::filesystem::path& cwd) {
  std::error_code error;
  // Links in the working directory's own path are resolved here and thus allowed; the refusal of
  // links applies to the two folders below it.
  const std::filesystem::path canonical = std::filesystem::canonical(cwd, error);
  if (error) return core::fail("working directory '" + cwd.string() + "' is not accessible: " + error.message());
  if (!std::filesystem::is_directory(canonical, error)) {
    return core::fail("working directory '" + cwd.string() + "' is not a directory");
  }
  // Tested on the resolved path, so a spelling such as "/usr/.." is caught as well.
  if (canonical == canonical.root_path()) return core::fail("refusing to stage an image at the filesystem root");

  UniqueFd cwd_fd(::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cwd_fd) return core::fail(os_error_text(errno));
  const std::filesystem::path quorvane_path = canonical / kQuorvaneFolder;
  QV_TRY(UniqueFd quorvane_fd, make_and_open_folder(cwd_fd.get(), kQuorvaneFolder, quorvane_path));
  const std::filesystem::path images_path = quorvane_path / kImagesFolder;
  // Opened relative to the descriptor above and not by path, so swapping `.quorvane` for something
  // else in the meantime cannot redirect the images.
  QV_TRY(UniqueFd images_fd, make_and_open_folder(quorvane_fd.get(), kImagesFolder, images_path));
  write_gitignore_if_missing(quorvane_fd.get());
  return ImageFolder{std::move(images_fd), images_path};
}

core::Result<ImageFolder> create_image_folder(const std::filesystem::path& parent, std::string_view name) {
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return core::fail(error.message());
  UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) return core::fail(os_error_text(errno));
  const std::string entry(name);
  // Unlike in make_and_open_folder, EEXIST is an error, so on success the folder was newly made by
  // this call.
  if (::mkdirat(parent_fd.get(), entry.c_str(), 0777) != 0) return core::fail(os_error_text(errno));
  return open_image_folder(parent, name);
}

core::Result<ImageFolder> open_image_folder(const std::filesystem::path& parent, std::string_view name) {
  const std::filesystem::path path = parent / name;
  // O_NOFOLLOW covers only the last part of the path; links within `parent` are still followed.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return core::fail(os_error_text(errno));
  return ImageFolder{std::move(fd), path};
}

core::Result<std::string> write_new_image(const ImageFolder& folder, std::string_view ext,
                                          std::span<const std::uint8_t> bytes) {
  return create_new_image(folder, ext, [&](int fd) { return write_all(fd, bytes.data(), bytes.size()); });
}

core::Result<std::string> copy_new_image(const ImageFolder& folder, std::string_view ext, const UniqueFd& source) {
  // The copy uses up the source's read position, yet name retries do no harm: the fill runs only
  // after a file was created, and create_new_image returns after that one run.
  return create_new_image(folder, ext, [&](int fd) { return copy_all(source.get(), fd); });
}

core::Result<UniqueFd> open_image_source(const std::filesystem::path& path) {
  // O_NONBLOCK makes opening a named pipe return at once, so that checked_source can refuse it;
  // reading a regular file is not affected.
  return checked_source(UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), path.string());
}

core::Result<UniqueFd> open_image_in(const ImageFolder& folder, const std::string& name) {
  return checked_source(UniqueFd(::openat(folder.fd.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)),
                        (folder.path / name).string());
}

core::Result<std::vector<std::uint8_t>> read_whole_file(const UniqueFd& source) {
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 65536> buffer{};
  while (true) {
    const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::fail(os_error_text(errno));
    }
    if (got == 0) return bytes;
    // Only the `got` bytes just read are valid; the rest of the buffer may hold data from an
    // earlier round.
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
  }
}

}  // namespace desktop
