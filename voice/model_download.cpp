#include "voice/model_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <openssl/evp.h>

#include "voice/settings.h"
#include "voice/voice_log.h"

namespace voice {
namespace {

std::mutex download_lock;  // one download at a time: two would write the same ".part"
constexpr std::uint64_t kWriteBehindBytes = 8u << 20;

core::Error os_error(const std::string& what, int code) {
  return core::Error(what + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")");
}

class Sha1 {
 public:
  Sha1() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) { EVP_DigestInit_ex(context_.get(), EVP_sha1(), nullptr); }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &size);
    static const char* kDigits = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
      text += kDigits[digest[i] >> 4];
      text += kDigits[digest[i] & 15];
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};

// Feeds the bytes already in the ".part" file to the digest; false when it cannot be read whole.
bool hash_existing(int fd, std::uint64_t size, Sha1& sha) {
  std::vector<char> chunk(1 << 20);
  std::uint64_t done = 0;
  while (done < size) {
    ssize_t got = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(done));
    if (got <= 0) return false;
    sha.update(chunk.data(), static_cast<std::size_t>(got));
    done += static_cast<std::uint64_t>(got);
  }
  return true;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string status_with_reason(long status) {
  const char* reason = "";
  switch (status) {
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 408: reason = "Request Timeout"; break;
    case 410: reason = "Gone"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    default: break;
  }
  std::string text = std::to_string(status);
  return *reason != '\0' ? text + " " + reason : text;
}

static core::Result<void> download_once(const DownloadOptions& options,
                                        const std::function<void(const DownloadProgress&)>& on_progress) {

  const std::string id = get_model();
  auto target = model_path_for(id);
  auto url = model_url(options.source, id);
  if (!target || !url) return core::fail("invalid model id '" + id + "' in the voice settings");
  auto digest = options.source.sha1.find(id);
  const bool check_digest = digest != options.source.sha1.end();  // no digest, nothing to hash

  std::error_code error;
  std::filesystem::create_directories(models_dir(), error);
  if (error) return std::unexpected(os_error("failed to create " + models_dir().string(), error.value()));
  const std::filesystem::path part = target->string() + ".part";

  Fd file;
  file.fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (file.fd < 0) return std::unexpected(os_error("failed to open " + part.string(), errno));
  off_t existing = ::lseek(file.fd, 0, SEEK_END);
  std::uint64_t resume_from = existing > 0 ? static_cast<std::uint64_t>(existing) : 0;

  Sha1 sha;
  std::uint64_t written = 0;
  std::uint64_t flushed_to = 0;  // writes before this offset have been handed to the disk
  std::uint64_t total = 0;
  std::optional<core::Error> write_error;
  auto last_report = std::chrono::steady_clock::time_point{};
  auto report = [&](bool force) {
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_report < options.progress_interval) return;
    last_report = now;
    on_progress(DownloadProgress{written, total});
  };

  auto on_start = [&](const DownloadResponse& response) {
    if (response.status < 200 || response.status > 299) return false;
    if (response.resumed && (!check_digest || hash_existing(file.fd, resume_from, sha))) {
      written = resume_from;
      flushed_to = resume_from;
      total = response.content_length ? resume_from + *response.content_length : 0;
    } else {
      // The server sent the whole file (or the old part could not be read): start again from zero.
      sha = Sha1();
      written = 0;
      flushed_to = 0;
      total = response.content_length.value_or(0);
      if (::ftruncate(file.fd, 0) != 0) {
        write_error = os_error("failed to truncate " + part.string(), errno);
        return false;
      }
    }
    return true;
  };
  auto on_piece = [&](std::span<const char> piece) {
    std::size_t done = 0;
    while (done < piece.size()) {
      ssize_t put = ::pwrite(file.fd, piece.data() + done, piece.size() - done, static_cast<off_t>(written + done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        write_error = os_error("failed to write " + part.string(), errno);
        return false;
      }
      done += static_cast<std::size_t>(put);
    }
    if (check_digest) sha.update(piece.data(), piece.size());
    written += piece.size();
    // Start writing the file out as it grows, so the flush before the rename has little left to wait for.
    if (written - flushed_to >= kWriteBehindBytes) {
      ::sync_file_range(file.fd, static_cast<off_t>(flushed_to), static_cast<off_t>(written - flushed_to),
                        SYNC_FILE_RANGE_WRITE);
      flushed_to = written;
    }
    report(false);
    return true;
  };

  auto response = http_download(*url, resume_from, options.limits, on_start, on_piece);
  if (write_error) return std::unexpected(std::move(*write_error));
  if (!response) return std::unexpected(std::move(response).error());
  if (response->status == 416) {
    // The part is no prefix the server can continue: drop it so the next download starts from zero.
    ::ftruncate(file.fd, 0);
  }
  if (response->status < 200 || response->status > 299) {
    return core::fail("model download failed: HTTP " + status_with_reason(response->status));
  }
  report(true);
  if (total != 0 && written != total) {
    return core::fail("model download failed: received " + std::to_string(written) + " of " +
                      std::to_string(total) + " bytes");
  }
  if (digest != options.source.sha1.end()) {
    std::string actual = sha.hex();
    if (actual != digest->second) {
      ::ftruncate(file.fd, 0);
      return core::fail("model download failed: the file's SHA-1 is " + actual + ", expected " + digest->second);
    }
  }
  if (::fsync(file.fd) != 0) return std::unexpected(os_error("failed to flush " + part.string(), errno));
  if (::close(file.fd) != 0) {
    file.fd = -1;
    return std::unexpected(os_error("failed to close " + part.string(), errno));
  }
  file.fd = -1;
  if (::rename(part.c_str(), target->c_str()) != 0) {
    return std::unexpected(os_error("failed to rename " + part.string(), errno));
  }
  Fd dir;
  dir.fd = ::open(models_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd >= 0) ::fsync(dir.fd);
  log().info("voice: downloaded model {} ({} bytes)", id, written);
  return {};
}

core::Result<void> download_model(const DownloadOptions& options,
                                  const std::function<void(const DownloadProgress&)>& on_progress) {
  std::unique_lock only_one(download_lock, std::try_to_lock);
  if (!only_one.owns_lock()) return core::fail("a model download is already running");
  auto done = download_once(options, on_progress);
  if (!done) {
    // A failure before any byte arrived (a 404, no connection) leaves no empty ".part" behind.
    if (auto target = model_path_for(get_model())) {
      std::error_code error;
      std::filesystem::path part = target->string() + ".part";
      if (std::filesystem::file_size(part, error) == 0 && !error) std::filesystem::remove(part, error);
    }
  }
  return done;
}

DownloadOptions download_options_from_environment() {
  DownloadOptions options;
  const char* hub = std::getenv("QUORVANE_VOICE_MODEL_HUB");
  if (hub == nullptr || *hub == '\0') return options;
  options.source.base_url = hub;
  options.source.sha1.clear();
  const char* table = std::getenv("QUORVANE_VOICE_MODEL_SHA1");
  std::string_view rest = table != nullptr ? table : "";
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    auto equals = entry.find('=');
    if (equals != std::string_view::npos) {
      options.source.sha1.emplace(std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1)));
    }
  }
  return options;
}

}  // namespace voice
