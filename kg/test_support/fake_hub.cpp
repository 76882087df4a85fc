/*
 * Loads a folder into memory and serves it over HTTP on the loopback address from a background
 * thread. The constructor builds the information answer once, registers one route for it and one
 * for the files, then binds and starts listening. Digests are taken from the intact bytes, so a
 * fault shows up as a mismatch between what is declared and what is sent. Handlers only read the
 * shared file map; the request counts change under lock_.
 */
#include "kg/test_support/fake_hub.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace kg::testing {
namespace fs = std::filesystem;
namespace {

std::string digest_hex(const EVP_MD* kind, const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr);
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += "0123456789abcdef"[digest[i] >> 4];
    text += "0123456789abcdef"[digest[i] & 15];
  }
  return text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

FakeHub::FakeHub(fs::path folder, std::string repo, std::string revision, HubFault fault)
    : server_(std::make_unique<httplib::Server>()) {
  // Shared ownership keeps the map alive for the file handler, which outlives this constructor.
  auto files = std::make_shared<std::map<std::string, std::string>>();
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) (*files)[fs::relative(entry.path(), folder).generic_string()] = read(entry.path());
  }
  nlohmann::json siblings = nlohmann::json::array();
  for (const auto& [name, bytes] : *files) {
    std::uint64_t size = bytes.size() + (fault == HubFault::wrong_size && name == "onnx/model.onnx" ? 1 : 0);
    nlohmann::json entry{{"rfilename", name}, {"size", size}};
    if (name.ends_with(".onnx")) {
      entry["lfs"] = {{"sha256", digest_hex(EVP_sha256(), bytes)}, {"size", size}, {"pointerSize", 134}};
    } else {
      // A git blob id is the SHA-1 of "blob", a space, the size in decimal, a zero byte and the
      // content. The zero byte is built by count because a "\0" literal would append nothing.
      entry["blobId"] = digest_hex(EVP_sha1(), "blob " + std::to_string(bytes.size()) + std::string(1, '\0') + bytes);
    }
    siblings.push_back(entry);
  }
  std::string info = nlohmann::json{{"id", repo}, {"sha", revision}, {"siblings", siblings}}.dump();

  auto count = [this](const std::string& path) {
    std::lock_guard guard(lock_);
    ++requests_[path];
  };
  server_->Get("/api/models/" + repo + "/revision/" + revision, [info, count](const httplib::Request& request, httplib::Response& response) {
    count(request.path);
    response.set_content(info, "application/json");
  });
  std::string prefix = "/" + repo + "/resolve/" + revision + "/";
  server_->Get(prefix + "(.*)", [files, fault, prefix, count](const httplib::Request& request, httplib::Response& response) {
    count(request.path);
    auto found = files->find(request.path.substr(prefix.size()));
    if (found == files->end()) {
      response.status = 404;
      return;
    }
    std::string bytes = found->second;
    bool model = found->first == "onnx/model.onnx";
    // The length stays the same, so a size check passes and the digest alone reveals the change.
    // bytes is this request's copy; the shared map stays intact.
    if (model && fault == HubFault::flipped_byte) bytes[bytes.size() / 2] ^= 0x01;
    if (model && fault == HubFault::cut) {
      // Promise the whole file, send half, then drop the connection.
      auto shared = std::make_shared<std::string>(std::move(bytes));
      // For a 1000-byte file the header promises 1000, the first call writes 500 from offset 0,
      // and the next call, at offset 500, returns false, which ends the transfer.
      response.set_content_provider(shared->size(), "application/octet-stream",
                                    [shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset >= shared->size() / 2) return false;
                                      sink.write(shared->data() + offset, shared->size() / 2 - offset);
                                      return true;
                                    });
      return;
    }
    response.set_content(bytes, "application/octet-stream");
  });
  // Binding happens before the thread starts, so url() has the real port once the constructor
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FakeHub::~FakeHub() {
  // Stopping makes the listening call return, so the join can finish before the members its
  // handlers use are destroyed.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeHub::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

int FakeHub::requests(const std::string& path) const {
  std::lock_guard guard(lock_);
  auto found = requests_.find(path);
  return found == requests_.end() ? 0 : found->second;
}

}  // namespace kg::testing
