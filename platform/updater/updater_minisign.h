// Minisign signatures over Ed25519: the public key file and signature file formats that `minisign`
// writes, and the check of a signature against a key.
//
// Public key file:   "untrusted comment: ..." line, then Base64 of "Ed" + key id (8 bytes) + key (32 bytes).
// Signature file:    "untrusted comment: ..." line, Base64 of algorithm ("Ed": signs the bytes, "ED": signs
//                    their BLAKE2b-512 hash) + key id + signature (64 bytes), "trusted comment: ..." line,
//                    Base64 of the global signature (64 bytes) over the signature followed by the trusted
//                    comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace platform::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the data
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads a public key file given as the Base64 text of the whole file, as the build setting holds it.
core::Result<MinisignPublicKey> parse_public_key(std::string_view base64_file);

// Reads a signature file given as the Base64 text of the whole file, as the manifest holds it.
core::Result<MinisignSignature> parse_signature(std::string_view base64_file);

// Succeeds only when the signature was made by `key` over exactly `data` and its trusted comment is
// intact.
core::Result<void> verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                                    std::span<const std::uint8_t> data);

// Decodes standard Base64 (with padding); fails on anything else.
core::Result<std::string> decode_base64(std::string_view text);

}  // namespace platform::updater
