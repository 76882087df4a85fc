/*
 * Parses minisign key and signature files and checks a signature with libsodium. Both parsers undo
 * the outer Base64, split the text into lines and decode the inner Base64 lines at fixed lengths,
 * so the later copies into fixed arrays stay in bounds. verify_signature then takes the parsed
 * structs and makes three checks in order: the key id, the signature over the data, and the global
 * signature over signature and trusted comment.
 */
#include "platform/updater/updater_minisign.h"

#include "core/base64.h"

#include <algorithm>
#include <vector>

#include <sodium.h>

namespace platform::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The static runs sodium_init once, even with several threads; a return of 1 means it was already
// initialised and counts as success.
core::Result<void> ensure_sodium() {
  static const int status = sodium_init();
  if (status < 0) return core::fail("the signature library could not start");
  return {};
}

// "a\r\nb\n" gives "a" and "b": a final newline adds no empty line. The views point into the given
// text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Decodes one Base64 line that must hold exactly `size` bytes.
core::Result<std::vector<std::uint8_t>> decode_exact(std::string_view line, std::size_t size, std::string_view what) {
  QV_TRY(auto bytes, decode_base64(line));
  if (bytes.size() != size) return core::fail(std::string(what) + " has the wrong length");
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

core::Result<std::string> decode_base64(std::string_view text) {
  auto bytes = core::decode_base64(text);
  if (!bytes) return core::fail("not valid Base64");
  return std::move(*bytes);
}

core::Result<MinisignPublicKey> parse_public_key(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return core::fail("the updater public key is not Base64 text");
  auto lines = lines_of(*file);
  // The count is tested first, so the indexing after it stays in range. Further lines are ignored.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return core::fail("the updater public key is not a minisign public key file");
  }
  // 42 bytes: the algorithm at 0, the key id at 2 and the key at 10.
  auto raw = decode_exact(lines[1], 2 + 8 + 32, "the updater public key");
  if (!raw) return std::unexpected(raw.error());
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return core::fail("the updater public key is not an Ed25519 key");
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

core::Result<MinisignSignature> parse_signature(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return core::fail("the update signature is not Base64 text");
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return core::fail("the update signature is not a minisign signature file");
  }
  // 74 bytes, laid out like the key but with a 64-byte signature at offset 10.
  auto raw = decode_exact(lines[1], 2 + 8 + 64, "the update signature");
  if (!raw) return std::unexpected(raw.error());
  MinisignSignature signature;
  if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
    return core::fail("the update signature uses an unknown algorithm");
  }
  signature.prehashed = (*raw)[1] == 'D';
  std::copy_n(raw->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_exact(lines[3], 64, "the update signature's global signature");
  if (!global) return std::unexpected(global.error());
  std::copy(global->begin(), global->end(), signature.global_signature.begin());
  return signature;
}

core::Result<void> verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                                    std::span<const std::uint8_t> data) {
  QV_TRY_VOID(ensure_sodium());
  // The id only tells which key was meant and gives a clearer message. Equal ids prove nothing;
  // the check below decides.
  if (signature.key_id != key.key_id) return core::fail("the update was signed with a different key");

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  std::span<const std::uint8_t> signed_bytes = data;
  // The hash must fill all 64 bytes, since the signer signed the full BLAKE2b-512 value. Otherwise
  // the data itself is checked.
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    signed_bytes = hash;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                  key.key.data()) != 0) {
    return core::fail("the update's signature does not match its archive");
  }

  // Rebuilds the message the global signature covers: the 64 signature bytes, then the comment
  // without its "trusted comment: " prefix. Including the prefix would make the check fail.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0) {
    return core::fail("the update signature's trusted comment has been altered");
  }
  return {};
}

}  // namespace platform::updater
