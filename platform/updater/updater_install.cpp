#include "platform/updater/updater_install.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::updater {
namespace {

namespace fs = std::filesystem;

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close is seen (it can report a failed delayed write).
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// One unpacked file waiting beside its target. Removes its temporary file unless it was moved into place.
struct StagedFile {
  fs::path temporary;
  fs::path target;
  bool placed = false;

  ~StagedFile() {
    if (!placed && !temporary.empty()) ::unlink(temporary.c_str());
  }
};

// The entry's name as a top-level file name ("./name" and "name" alike); empty when it is not one.
std::string top_level_name(const char* pathname) {
  std::string name = pathname == nullptr ? "" : pathname;
  while (name.starts_with("./")) name.erase(0, 2);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
  return name;
}

bool is_root_folder_entry(archive_entry* entry) {
  std::string name = archive_entry_pathname(entry) == nullptr ? "" : archive_entry_pathname(entry);
  return archive_entry_filetype(entry) == AE_IFDIR && (name == "." || name == "./");
}

bool write_all(int fd, const void* data, std::size_t length) {
  auto bytes = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

core::Result<void> archive_failure(archive* reader) {
  const char* reason = archive_error_string(reader);
  return core::fail(std::string("the update archive is damaged: ") + (reason ? reason : "unreadable"));
}

// Copies the current entry's data into a new temporary file beside its target, flushed to disk.
core::Result<void> stage_entry(archive* reader, archive_entry* entry, StagedFile& staged) {
  std::string pattern = (staged.target.parent_path() / ("." + staged.target.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  FileDescriptor fd(::mkstemp(path.data()));
  if (fd.get() < 0) return core::fail(os_error("cannot write beside " + staged.target.string()));
  staged.temporary = path.data();

  const void* block = nullptr;
  std::size_t length = 0;
  la_int64_t offset = 0;
  la_int64_t written_to = 0;
  while (true) {
    int status = archive_read_data_block(reader, &block, &length, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return archive_failure(reader);
    // Sparse entries skip holes: seek to where the block belongs.
    if (offset != written_to && ::lseek(fd.get(), offset, SEEK_SET) < 0) return core::fail(os_error("cannot write " + staged.temporary.string()));
    if (!write_all(fd.get(), block, length)) return core::fail(os_error("cannot write " + staged.temporary.string()));
    written_to = offset + static_cast<la_int64_t>(length);
  }
  if (::ftruncate(fd.get(), archive_entry_size(entry)) != 0) return core::fail(os_error("cannot write " + staged.temporary.string()));
  // Permission bits only: a set-user-id bit from an archive is never honoured.
  if (::fchmod(fd.get(), archive_entry_perm(entry) & 0777) != 0 || ::fsync(fd.get()) != 0 || !fd.close()) {
    return core::fail(os_error("cannot write " + staged.temporary.string()));
  }
  return {};
}

core::Result<void> sync_folder(const fs::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return core::fail(os_error("cannot flush " + folder.string()));
  return {};
}

}  // namespace

core::Result<void> install_archive(std::span<const std::uint8_t> bytes, const fs::path& folder) {
  ArchiveReader reader(archive_read_new(), &archive_read_free);
  if (!reader) return core::fail("the archive reader could not start");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return archive_failure(reader.get());

  std::vector<std::unique_ptr<StagedFile>> staged;
  archive_entry* entry = nullptr;
  while (true) {
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return archive_failure(reader.get());
    if (is_root_folder_entry(entry)) continue;
    std::string name = top_level_name(archive_entry_pathname(entry));
    if (name.empty() || archive_entry_filetype(entry) != AE_IFREG) {
      const char* pathname = archive_entry_pathname(entry);
      return core::fail(std::string("the update archive holds something other than a program file: ") +
                        (pathname ? pathname : "(no name)"));
    }
    auto file = std::make_unique<StagedFile>();
    file->target = folder / name;
    QV_TRY_VOID(stage_entry(reader.get(), entry, *file));
    staged.push_back(std::move(file));
  }
  if (archive_read_close(reader.get()) != ARCHIVE_OK) return archive_failure(reader.get());
  if (staged.empty()) return core::fail("the update archive holds no files");

  for (auto& file : staged) {
    if (::rename(file->temporary.c_str(), file->target.c_str()) != 0) {
      return core::fail(os_error("cannot replace " + file->target.string()));
    }
    file->placed = true;
  }
  return sync_folder(folder);
}

}  // namespace platform::updater
