/*
 * Unpacks an update archive in two phases. install_archive first walks all entries, and
 * stage_entry writes each one to a staged file beside its target; the staged files are collected
 * in a vector. Only when the whole archive has been read and closed without error does the second
 * phase rename them over their targets. Keep that order: an error found at the last entry must not
 * leave some programs already replaced.
 */
#include "platform/updater/updater_install.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "core/atomic_file.h"

namespace platform::updater {
namespace {

namespace fs = std::filesystem;

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The entry's name as a top-level file name ("./name" and "name" alike); empty when it is not one.
std::string top_level_name(const char* pathname) {
  // "./a" gives "a", while "../a", "/tmp/a" and "lib/a" all contain a slash and give an empty
  // name, so folder / name cannot leave the folder.
  std::string name = pathname == nullptr ? "" : pathname;
  while (name.starts_with("./")) name.erase(0, 2);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
  return name;
}

// A tar made from a whole folder may start with an entry for the folder itself; it carries no file
// and is skipped.
bool is_root_folder_entry(archive_entry* entry) {
  std::string name = archive_entry_pathname(entry) == nullptr ? "" : archive_entry_pathname(entry);
  return archive_entry_filetype(entry) == AE_IFDIR && (name == "." || name == "./");
}

core::Result<void> archive_failure(archive* reader) {
  const char* reason = archive_error_string(reader);
  return core::fail(std::string("the update archive is damaged: ") + (reason ? reason : "unreadable"));
}

// Copies the current entry's data into a new temporary file beside its target, flushed to disk.
core::Result<core::StagedFile> stage_entry(archive* reader, archive_entry* entry, const fs::path& target) {
  // Permission bits only: a set-user-id bit from an archive is never honoured.
  QV_TRY(core::StagedFile staged, core::StagedFile::begin(target, archive_entry_perm(entry) & 0777));
  const void* block = nullptr;
  std::size_t length = 0;
  la_int64_t offset = 0;
  la_int64_t written_to = 0;
  // Sparse entries skip holes, which are written out as the zeros they stand for.
  auto fill_to = [&](la_int64_t end) -> core::Result<void> {
    // With 4 bytes written and the next block at offset 10, this appends 6 zeros.
    if (end > written_to) QV_TRY_VOID(staged.append(std::string(static_cast<std::size_t>(end - written_to), '\0')));
    written_to = std::max(written_to, end);
    return {};
  };
  while (true) {
    int status = archive_read_data_block(reader, &block, &length, &offset);
    if (status == ARCHIVE_EOF) break;
    // libarchive's codes are negative and grow worse downwards, so a plain warning passes and
    // failures below it stop the unpacking.
    if (status < ARCHIVE_WARN) return std::unexpected(archive_failure(reader).error());
    QV_TRY_VOID(fill_to(offset));
    QV_TRY_VOID(staged.append(std::span(static_cast<const std::uint8_t*>(block), length)));
    written_to = offset + static_cast<la_int64_t>(length);
  }
  // A hole at the end of the file has no block after it, so the entry's full size decides how many
  // zeros are still due.
  QV_TRY_VOID(fill_to(archive_entry_size(entry)));
  QV_TRY_VOID(staged.finish());
  return staged;
}

}  // namespace

core::Result<void> install_archive(std::span<const std::uint8_t> bytes, const fs::path& folder) {
  ArchiveReader reader(archive_read_new(), &archive_read_free);
  if (!reader) return core::fail("the archive reader could not start");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return archive_failure(reader.get());

  std::vector<core::StagedFile> staged;
  archive_entry* entry = nullptr;
  while (true) {
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return archive_failure(reader.get());
    if (is_root_folder_entry(entry)) continue;
    std::string name = top_level_name(archive_entry_pathname(entry));
    // The type counts as well as the name: a symbolic link called "quorvane-mcp" has a valid name
    // but is refused here.
    if (name.empty() || archive_entry_filetype(entry) != AE_IFREG) {
      const char* pathname = archive_entry_pathname(entry);
      return core::fail(std::string("the update archive holds something other than a program file: ") +
                        (pathname ? pathname : "(no name)"));
    }
    QV_TRY(core::StagedFile file, stage_entry(reader.get(), entry, folder / name));
    staged.push_back(std::move(file));
  }
  if (archive_read_close(reader.get()) != ARCHIVE_OK) return archive_failure(reader.get());
  if (staged.empty()) return core::fail("the update archive holds no files");

  // Reached only with every entry staged.
  for (auto& file : staged) QV_TRY_VOID(file.replace_target());
  return core::sync_folder(folder);
}

}  // namespace platform::updater
