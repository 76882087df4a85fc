/*
 * Fetches a model's files from the hub into the cache and puts the finished folder in place with a
 * single rename. fetch_model first looks for that folder and returns it without any request;
 * otherwise model_information obtains each file's size and digest, fetch_file downloads and checks
 * each file in a staging folder, and the caller's check sees the whole set. Only then does the
 * folder get its final name, so its existence is the sign of a complete model, and any earlier
 * failure removes the staging folder.
 */
#include "kg/model_download.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <optional>
#include <random>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/http.h"
#include "core/log.h"

namespace kg {
namespace fs = std::filesystem;
namespace {

auto& logger() { return core::log("quorvane_kg::embed"); }

// How a file's bytes are checked: the hub gives large files a SHA-256, small ones only their git blob id
// (SHA-1 over "blob <size>\0" and the bytes).
struct Expected {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex, or empty
  // Used only when sha256 is empty; model_information fills exactly one of the two.
  std::string blob_id;
};

// Two lower-case digits per byte, high half first: 0xAF gives "af". Digests are compared as text,
// so the hub's are put through lower.
std::string hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Changes ASCII letters only, whatever the locale.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return text;
}

// Feeds bytes piece by piece into one OpenSSL digest, so a file need not be held in memory. finish
// ends the computation: call it once, with no update after it.
class Digest {
 public:
  explicit Digest(const EVP_MD* kind) : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    EVP_DigestInit_ex(context_.get(), kind, nullptr);
  }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  std::string finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    return hex(digest.data(), length);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

std::string trim_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Asks the hub for the revision's file list and returns one entry per wanted file, in the order of
// source.files. One missing file, size or digest fails the whole call before anything is
// downloaded.
core::Result<std::vector<Expected>> model_information(const ModelSource& source) {
  core::http::Request request;
  request.url = trim_slashes(source.hub_url) + "/api/models/" + source.repo + "/revision/" + source.revision + "?blobs=true";
  request.server_name = "the model hub";
  request.redirects = core::http::Redirects::follow;
  QV_TRY(core::http::Response response, core::http::send(request));
  if (response.status != 200) {
    return core::fail("the model hub answered " + std::to_string(response.status) + " for " + source.repo + "@" +
                      source.revision);
  }
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // line rejects together with answers of the wrong shape.
  auto json = nlohmann::json::parse(response.body, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("siblings") || !json["siblings"].is_array()) {
    return core::fail("the model hub's answer for " + source.repo + " lists no files");
  }
  std::vector<Expected> files;
  for (const auto& name : source.files) {
    const nlohmann::json* entry = nullptr;
    for (const auto& sibling : json["siblings"]) {
      if (sibling.is_object() && sibling.value("rfilename", "") == name) entry = &sibling;
    }
    if (entry == nullptr) return core::fail("the model hub lists no file " + name + " in " + source.repo);
    Expected expected;
    expected.name = name;
    const auto& lfs = entry->contains("lfs") ? (*entry)["lfs"] : nlohmann::json();
    // The size in the lfs entry wins over the plain one. Both references bind to temporaries,
    // whose lifetime they extend to the end of the loop pass.
    const auto& size = lfs.is_object() && lfs.contains("size") ? lfs["size"] : entry->value("size", nlohmann::json());
    // A missing, negative or fractional size is rejected here as well, since none of them is an
    // unsigned number.
    if (!size.is_number_unsigned()) return core::fail("the model hub gives no size for " + name);
    expected.size = size.get<std::uint64_t>();
    if (lfs.is_object() && lfs.contains("sha256") && lfs["sha256"].is_string()) expected.sha256 = lower(lfs["sha256"]);
    else if (entry->contains("blobId") && (*entry)["blobId"].is_string()) expected.blob_id = lower((*entry)["blobId"]);
    else return core::fail("the model hub gives no digest for " + name);
    if (expected.size > kMaxModelFileBytes) {
      return core::fail("the model hub declares " + name + " as " + std::to_string(expected.size) +
                        " bytes, more than this program accepts");
    }
    files.push_back(std::move(expected));
  }
  return files;
}

// Streams one file into a staged file while hashing it, and gives it the target name only after
// status, size and digest have all matched.
core::Result<void> fetch_file(const ModelSource& source, const Expected& expected, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return core::fail("could not create " + target.parent_path().string() + ": " + error.message());
  QV_TRY(core::StagedFile staged, core::StagedFile::begin(target, 0644));
  // Both digests run over the same pass, and the comparison at the end finishes just the one the
  // hub declared.
  Digest sha256(EVP_sha256());
  Digest sha1(EVP_sha1());
  // The git header comes before the content: 5 bytes give "blob 5" and a zero byte. The zero is
  // added as a one-character string because appending the literal "\0" would add nothing. Using
  // the declared size is right because a different received size fails before the digest is
  // compared.
  std::string header = "blob " + std::to_string(expected.size) + std::string(1, '\0');
  sha1.update(header.data(), header.size());
  std::uint64_t received = 0;
  int reported_quarter = 0;

  core::http::Request request;
  request.url = trim_slashes(source.hub_url) + "/" + source.repo + "/resolve/" + source.revision + "/" + expected.name;
  request.server_name = "the model hub";
  request.redirects = core::http::Redirects::follow;
  // No overall deadline, so a large file may take as long as it needs; a transfer that stalls is
  // ended by the 30-second limit instead.
  request.deadline = std::nullopt;
  request.stall_timeout = std::chrono::seconds(30);
  // One byte past the declared size is already a wrong file: stop there instead of taking more.
  request.max_body_bytes = expected.size;
  auto sink = [&](std::span<const std::uint8_t> piece, const core::http::Progress&) -> core::Result<void> {
    received += piece.size();
    // Checked before hashing and writing, so no excess byte reaches the staged file.
    if (received > expected.size) return core::fail(expected.name + " is larger than the model hub declared");
    sha256.update(piece.data(), piece.size());
    sha1.update(piece.data(), piece.size());
    if (expected.size > 0) {
      // Integer division gives the completed quarters: 260 of 1000 bytes is 1040 / 1000 = 1,
      // logged as 25%. Each quarter is logged once at most, and the full size is not logged.
      int quarter = static_cast<int>(received * 4 / expected.size);
      if (quarter > reported_quarter && quarter < 4) {
        reported_quarter = quarter;
        logger().info("kg embedder: downloading {} {}%", expected.name, quarter * 25);
      }
    }
    return staged.append(piece);
  };
  QV_TRY(core::http::Response response, core::http::download(request, sink));
  if (response.status < 200 || response.status >= 300) {
    return core::fail("the model hub answered " + std::to_string(response.status) + " for " + expected.name);
  }
  if (received != expected.size) {
    return core::fail(expected.name + " has " + std::to_string(received) + " bytes, the model hub declared " +
                      std::to_string(expected.size));
  }
  if (!expected.sha256.empty() ? sha256.finish() != expected.sha256 : sha1.finish() != expected.blob_id) {
    return core::fail(expected.name + " does not have the digest the model hub declared");
  }
  QV_TRY_VOID(staged.finish());
  return staged.replace_target();
}

// Twelve random hex digits, so that two processes fetching the same revision work in separate
// staging folders.
std::string random_suffix() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> digits(0, 15);
  std::string text;
  for (int i = 0; i < 12; ++i) text += "0123456789abcdef"[digits(device)];
  return text;
}

}  // namespace

// Repo "org/name" gives the folder models--org--name with one subfolder per revision. Slashes are
// replaced because they would otherwise make nested folders.
fs::path model_folder(const fs::path& cache, const ModelSource& source) {
  std::string name = "models--" + source.repo;
  for (std::size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at)) name.replace(at, 1, "--");
  return cache / name / source.revision;
}

core::Result<fs::path> fetch_model(const ModelSource& source, const fs::path& cache, const StagedCheck& check) {
  fs::path folder = model_folder(cache, source);
  std::error_code error;
  // The folder appears only through the rename below, so finding it means that its files were
  // checked; they are not checked again.
  if (fs::is_directory(folder, error)) return folder;

  QV_TRY(std::vector<Expected> files, model_information(source));
  // Staging lies beside the final folder, which keeps the rename within one parent; creating it
  // also creates that parent.
  fs::path staging = folder.parent_path() / ("." + source.revision + ".partial-" + random_suffix());
  fs::create_directories(staging, error);
  if (error) return core::fail("could not create " + staging.string() + ": " + error.message());
  // The lambda catches the early returns of the macros, so each failure passes through the cleanup
  // below.
  auto result = [&]() -> core::Result<void> {
    for (const auto& file : files) QV_TRY_VOID(fetch_file(source, file, staging / file.name));
    // Runs before the rename, so a model the check refuses is never cached and the next call
    // downloads it again.
    if (check) QV_TRY_VOID(check(staging));
    return {};
  }();
  if (!result) {
    fs::remove_all(staging, error);
    return std::unexpected(result.error());
  }
  fs::rename(staging, folder, error);
  if (error) {
    // Another process placed its copy first: use that one.
    fs::remove_all(staging, error);
    if (!fs::is_directory(folder, error)) return core::fail("could not place the model in " + folder.string());
  }
  (void)core::sync_folder(folder.parent_path());
  return folder;
}

}  // namespace kg
