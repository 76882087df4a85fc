// Dictation's settings and statistics: one small file per value under ~/.quorvane (it does not follow
// QUORVANE_DATA_DIR). Readers open the files afresh on every call, so a change applies to the next use; an
// unreadable or malformed file reads as its default and never as an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace voice {

// The home folder: HOME, or /tmp when it is unset.
std::filesystem::path home_dir();
// ~/.quorvane, where every dictation file lives.
std::filesystem::path settings_dir();

inline constexpr std::size_t kMaxVocabBytes = 4000;

bool get_enabled();
core::Result<void> set_enabled(bool enabled);

bool get_cleanup();
core::Result<void> set_cleanup(bool enabled);

std::string get_language();  // "auto" or a two-letter code
core::Result<void> set_language(std::string_view lang);

std::string get_model();  // the stored id, not validated here ("base.en" when none)
core::Result<void> set_model(std::string_view id);

std::optional<std::string> get_input_device();  // none: the system default device
core::Result<void> set_input_device(std::optional<std::string_view> name);

std::string get_vocab();
core::Result<void> set_vocab(std::string_view text);

struct VoiceStats {
  std::uint64_t total_words = 0;
  std::uint64_t total_dictations = 0;
  double total_duration_secs = 0;
};

VoiceStats get_stats();
// Counts one dictation. Failures are ignored: statistics never stand in a dictation's way.
void record_stats(std::uint64_t words, double seconds);

// The longest prefix of `text` of at most `max_bytes` that ends on a UTF-8 character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace voice
