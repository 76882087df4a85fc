/*
 * Downloads the selected speech model into a ".part" file and renames it to its final name only
 * after its length, where known, and its digest, where one is listed, have matched. download_model
 * admits one download at a time, lets download_once do the work and removes an empty part after a
 * failure. Inside download_once the HTTP client feeds a sink, which writes, hashes and counts each
 * piece and then checks the speed. Bytes kept from an interrupted download are resumed with a
 * range request, so most failures leave the part in place.
 */
#include "voice/model_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <openssl/evp.h>

#include "core/http.h"
#include "voice/settings.h"
#include "voice/voice_log.h"

namespace voice {
namespace {

std::mutex download_lock;  // one download at a time: two would write the same ".part"
constexpr std::uint64_t kWriteBehindBytes = 8u << 20;
constexpr std::uint64_t kMaxModelBytes = 4ull << 30;  // the largest model of the catalogue is under 600 MB

core::Error os_error(const std::string& what, int code) {
  return core::Error(what + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")");
}

class Sha1 {
 public:
  Sha1() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) { EVP_DigestInit_ex(context_.get(), EVP_sha1(), nullptr); }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  // Finishes the digest, so it is called once, after the last update; assigning a new Sha1 starts
  // over.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &size);
    static const char* kDigits = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
      // High half first: the byte 0xc7 becomes "c7". Lower case matters, because the result is
      // compared with the expected digest as text.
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
    // pread may return less than asked, hence the loop. A return of 0 before size is reached means
    // the file is shorter than expected and counts as a failure.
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

// 404 gives "404 Not Found"; a code outside the table, such as 418, gives the number alone.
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
  // Opened without O_TRUNC so that the bytes of an interrupted download survive, and for reading
  // as well because hash_existing reads them back.
  file.fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (file.fd < 0) return std::unexpected(os_error("failed to open " + part.string(), errno));
  // The seek only measures the part. All writes below are pwrite calls with their own offset, so
  // the file position plays no role.
  off_t existing = ::lseek(file.fd, 0, SEEK_END);
  std::uint64_t resume_from = existing > 0 ? static_cast<std::uint64_t>(existing) : 0;

  Sha1 sha;
  std::uint64_t written = 0;
  std::uint64_t flushed_to = 0;  // writes before this offset have been handed to the disk
  std::uint64_t total = 0;
  bool started = false;
  // Starts at the clock's zero, so the first piece is normally reported at once.
  auto last_report = std::chrono::steady_clock::time_point{};
  auto report = [&](bool force) {
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_report < options.progress_interval) return;
    last_report = now;
    on_progress(DownloadProgress{written, total});
  };

  // Before the first byte of a 2xx body: continue the part after a 206, start over after anything else.
  auto begin = [&](long status, std::optional<std::uint64_t> length) -> core::Result<void> {
    started = true;
    // The digest covers the whole file, so the bytes on disk are hashed before new ones are added.
    // With 400 bytes on disk and a length of 600, total becomes 1000; a total of 0 stands for
    // unknown.
    if (status == 206 && (!check_digest || hash_existing(file.fd, resume_from, sha))) {
      written = resume_from;
      flushed_to = resume_from;
      total = length ? resume_from + *length : 0;
      return {};
    }
    // The server sent the whole file (or the old part could not be read): start again from zero.
    sha = Sha1();
    written = 0;
    flushed_to = 0;
    total = length.value_or(0);
    if (::ftruncate(file.fd, 0) != 0) return std::unexpected(os_error("failed to truncate " + part.string(), errno));
    return {};
  };

  // A trickle never trips the stall limit of the client, which only counts pauses: measure the rate.
  const auto slow_window = std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.limits.stall);
  auto window_start = std::chrono::steady_clock::now();
  std::uint64_t window_bytes = 0;
  auto check_rate = [&](std::size_t bytes) -> core::Result<void> {
    window_bytes += bytes;
    auto now = std::chrono::steady_clock::now();
    // The rate is judged when a piece arrives and the window is over. With a stall of 30 s at 1024
    // bytes/s, at least 30720 bytes must have come in. A complete pause brings no piece, so that
    // case is left to request.stall_timeout.
    if (now - window_start < slow_window) return {};
    if (window_bytes < options.limits.slow_bytes_per_sec * std::uint64_t(options.limits.stall.count())) {
      return core::fail("model download failed: the model hub stayed slower than " +
                        std::to_string(options.limits.slow_bytes_per_sec) + " bytes/s for " +
                        std::to_string(options.limits.stall.count()) + " s");
    }
    window_start = now;
    window_bytes = 0;
    return {};
  };

  auto take = [&](std::span<const std::uint8_t> piece, const core::http::Progress& progress) -> core::Result<void> {
    if (!started) QV_TRY_VOID(begin(progress.status, progress.total));
    std::size_t done = 0;
    // pwrite may store only part of the piece; the loop continues behind what was stored. A call
    // interrupted by a signal is repeated unchanged.
    while (done < piece.size()) {
      ssize_t put = ::pwrite(file.fd, piece.data() + done, piece.size() - done, static_cast<off_t>(written + done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return std::unexpected(os_error("failed to write " + part.string(), errno));
      done += static_cast<std::size_t>(put);
    }
    if (check_digest) sha.update(piece.data(), piece.size());
    written += piece.size();
    // Start writing the file out as it grows, so the flush before the rename has little left to wait for.
    if (written - flushed_to >= kWriteBehindBytes) {
      ::sync_file_range(file.fd, static_cast<off_t>(flushed_to), static_cast<off_t>(written - flushed_to),
                        SYNC_FILE_RANGE_WRITE);
      // Moves on even if the call failed: it only hurries the disk, and the fsync before the
      // rename is what counts.
      flushed_to = written;
    }
    report(false);
    // Checked last, when the piece is already written and counted, so a download given up for
    // slowness can be resumed behind it.
    return check_rate(piece.size());
  };
  bool sink_failed = false;  // its errors are complete messages already
  auto sink = [&](std::span<const std::uint8_t> piece, const core::http::Progress& progress) {
    auto taken = take(piece, progress);
    sink_failed = !taken;
    return taken;
  };

  core::http::Request request;
  request.url = *url;
  // A part of 1000 bytes asks for "bytes=1000-": offsets start at 0, so this is the first byte
  // still needed.
  if (resume_from > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(resume_from) + "-");
  request.redirects = core::http::Redirects::follow;
  request.max_redirects = options.limits.max_redirects;
  request.connect_timeout = options.limits.connect;
  request.deadline = std::nullopt;  // the largest model takes minutes on a slow line: the rate limits it
  request.stall_timeout = options.limits.stall;
  request.max_body_bytes = kMaxModelBytes;
  request.server_name = "the model hub";
  auto response = core::http::download(request, sink);
  if (!response && sink_failed) return std::unexpected(std::move(response).error());
  if (!response) return core::fail("model download failed: " + response.error().message);
  const bool success = response->status >= 200 && response->status <= 299;
  if (success && !started) {
    // An empty body never reaches the sink.
    std::optional<std::uint64_t> length;
    if (auto header = response->header("content-length")) length = std::strtoull(header->c_str(), nullptr, 10);
    QV_TRY_VOID(begin(response->status, length));
  }
  // A part that already has its full size ends here as well, since its range would begin behind
  // the last byte.
  if (response->status == 416) {
    // The part is no prefix the server can continue: drop it so the next download starts from zero.
    ::ftruncate(file.fd, 0);
  }
  if (!success) {
    return core::fail("model download failed: HTTP " + status_with_reason(response->status));
  }
  // Forced past the interval so that the final count is shown; length and digest are checked only
  // after it.
  report(true);
  // A short body keeps its part, so the next download continues there. A wrong digest below
  // empties it instead, because resuming would only build on wrong bytes.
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
  // The contents must be on disk before the rename gives them the final name. Otherwise a power
  // cut could leave an incomplete file under the name that ensure_model_loaded accepts.
  if (::fsync(file.fd) != 0) return std::unexpected(os_error("failed to flush " + part.string(), errno));
  if (::close(file.fd) != 0) {
    // Linux releases the descriptor even when close reports an error. Without the reset, ~Fd would
    // close the number again, which another thread may own by then.
    file.fd = -1;
    return std::unexpected(os_error("failed to close " + part.string(), errno));
  }
  file.fd = -1;
  if (::rename(part.c_str(), target->c_str()) != 0) {
    return std::unexpected(os_error("failed to rename " + part.string(), errno));
  }
  Fd dir;
  dir.fd = ::open(models_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Makes the rename itself last through a crash. The model is already in place, so a failure here
  // is not reported.
  if (dir.fd >= 0) ::fsync(dir.fd);
  log().info("voice: downloaded model {} ({} bytes)", id, written);
  return {};
}

core::Result<void> download_model(const DownloadOptions& options,
                                  const std::function<void(const DownloadProgress&)>& on_progress) {
  // Does not wait: a second caller is refused at once instead of queueing behind a long download.
  std::unique_lock only_one(download_lock, std::try_to_lock);
  if (!only_one.owns_lock()) return core::fail("a model download is already running");
  // The part is closed again once this returns, so the size check below also finds the files
  // emptied after a 416 or a digest mismatch.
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
  // model_url appends the file name directly, so the value has to end in a slash. Without a hub
  // address the digest table is not read at all.
  options.source.base_url = hub;
  const char* table = std::getenv("QUORVANE_VOICE_MODEL_SHA1");
  std::string_view rest = table != nullptr ? table : "";
  // Takes id=digest pairs separated by commas: "tiny.en=aa,base.en=bb" gives two entries. An entry
  // without an equals sign is skipped, and ids not listed keep the digest they started with.
  // Digests have to be lower-case hex to match Sha1::hex.
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    auto equals = entry.find('=');
    if (equals != std::string_view::npos) {
      options.source.sha1.insert_or_assign(std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1)));
    }
  }
  return options;
}

}  // namespace voice
