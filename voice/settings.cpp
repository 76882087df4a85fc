/*
 * Keeps each dictation setting as text in a file of its own and turns whatever is found there back
 * into a usable value. Getters go through read_file and fall back to a default. Setters validate
 * or normalise first and reach write_file only with an accepted value, so a refusal leaves the
 * disk as it was. write_file creates the folder on demand, so no setup call has to come first.
 */
#include "voice/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "voice/catalogue.h"

namespace voice {
namespace {

constexpr std::string_view kWhitespace = " \t\n\r\f\v";

// The result is a view into `text`, so the caller's string must outlive it. For " EN " the first
// and last kept characters are at 1 and 2, which gives a length of 2 - 1 + 1 = 2; blank input
// gives an empty view.
std::string_view trim(std::string_view text) {
  auto start = text.find_first_not_of(kWhitespace);
  if (start == std::string_view::npos) return {};
  auto end = text.find_last_not_of(kWhitespace);
  return text.substr(start, end - start + 1);
}

// The whole file, or none on any failure (missing, unreadable, a folder).
std::optional<std::string> read_file(const std::string& name) {
  std::ifstream in(settings_dir() / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  // An empty file makes the insertion above set a failure flag on `content`, not on `in`, so it
  // comes back as an empty string and not as none.
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

core::Error system_error(int code) {
  return core::Error(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

core::Result<void> ensure_dir() {
  std::error_code error;
  std::filesystem::create_directories(settings_dir(), error);
  if (error) return std::unexpected(system_error(error.value()));
  return {};
}

core::Result<void> write_file(const std::string& name, std::string_view content) {
  QV_TRY_VOID(ensure_dir());
  std::ofstream out(settings_dir() / name, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(system_error(errno != 0 ? errno : EIO));
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes what is still buffered, so an error such as a full disk may show only now; the
  // check has to come after it.
  out.close();
  if (!out) return std::unexpected(system_error(errno != 0 ? errno : EIO));
  return {};
}

// Bytes outside A to Z pass through unchanged, so UTF-8 text stays intact and the locale plays no
// part.
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::filesystem::path(home) : std::filesystem::path("/tmp");
}

std::filesystem::path settings_dir() { return home_dir() / ".quorvane"; }

bool get_enabled() {
  // Only a trimmed "1" counts as on, so a missing file or "yes" reads as off. get_cleanup has the
  // opposite default: only "0" is off.
  auto content = read_file("voice_enabled");
  return content && trim(*content) == "1";
}

core::Result<void> set_enabled(bool enabled) { return write_file("voice_enabled", enabled ? "1" : "0"); }

bool get_cleanup() {
  auto content = read_file("voice_cleanup");
  return !(content && trim(*content) == "0");
}

core::Result<void> set_cleanup(bool enabled) { return write_file("voice_cleanup", enabled ? "1" : "0"); }

std::string get_language() {
  auto content = read_file("voice_language");
  if (!content || trim(*content).empty()) return "auto";
  return std::string(trim(*content));
}

core::Result<void> set_language(std::string_view lang) {
  std::string normalised = ascii_lower(trim(lang));
  // Only the shape is checked, so "zz" would pass. The size counts bytes: "é1" is three bytes in
  // UTF-8 and is refused.
  bool two_letters = normalised.size() == 2 && normalised[0] >= 'a' && normalised[0] <= 'z' &&
                     normalised[1] >= 'a' && normalised[1] <= 'z';
  if (normalised != "auto" && !two_letters) {
    return core::fail("invalid language '" + normalised + "': use 'auto' or a two-letter code");
  }
  return write_file("voice_language", normalised);
}

std::string get_model() {
  auto content = read_file("voice_model");
  if (!content || trim(*content).empty()) return std::string(kDefaultModelId);
  return std::string(trim(*content));
}

core::Result<void> set_model(std::string_view id) {
  std::string trimmed(trim(id));
  if (find_model(trimmed) == nullptr) {
    std::string allowed;
    for (const auto& model : available_models()) {
      if (!allowed.empty()) allowed += ", ";
      allowed += model.id;
    }
    return core::fail("invalid model id '" + trimmed + "'; allowed: " + allowed);
  }
  return write_file("voice_model", trimmed);
}

std::optional<std::string> get_input_device() {
  auto content = read_file("voice_input_device");
  if (!content || trim(*content).empty()) return std::nullopt;
  return std::string(trim(*content));
}

core::Result<void> set_input_device(std::optional<std::string_view> name) {
  std::string_view trimmed = name ? trim(*name) : std::string_view();
  if (trimmed.empty()) {
    QV_TRY_VOID(ensure_dir());
    std::error_code error;
    // A file that is already gone leaves `error` clear, so clearing the device twice succeeds.
    std::filesystem::remove(settings_dir() / "voice_input_device", error);
    if (error) return std::unexpected(system_error(error.value()));
    return {};
  }
  return write_file("voice_input_device", trimmed);
}

std::string get_vocab() { return read_file("voice_vocab").value_or(""); }

core::Result<void> set_vocab(std::string_view text) {
  return write_file("voice_vocab", utf8_prefix(text, kMaxVocabBytes));
}

VoiceStats get_stats() {
  auto content = read_file("voice_stats.json");
  if (!content) return {};
  // With exceptions off, bad JSON gives a discarded value, which fails the object check below.
  auto json = nlohmann::json::parse(*content, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return {};
  auto words = json.find("total_words");
  auto dictations = json.find("total_dictations");
  auto duration = json.find("total_duration_secs");
  if (words == json.end() || dictations == json.end() || duration == json.end()) return {};
  // The parser holds non-negative integers as unsigned, so -1 or 10.0 is refused as a count, while
  // the duration may be whole or fractional. One bad value resets all three.
  if (!words->is_number_unsigned() || !dictations->is_number_unsigned() || !duration->is_number()) return {};
  return VoiceStats{words->get<std::uint64_t>(), dictations->get<std::uint64_t>(), duration->get<double>()};
}

void record_stats(std::uint64_t words, double seconds) {
  VoiceStats stats = get_stats();
  stats.total_words += words;
  stats.total_dictations += 1;
  stats.total_duration_secs += seconds;
  // The ordered variant keeps this insertion order in the file; the plain one would sort the keys.
  nlohmann::ordered_json json;
  json["total_words"] = stats.total_words;
  json["total_dictations"] = stats.total_dictations;
  json["total_duration_secs"] = stats.total_duration_secs;
  (void)write_file("voice_stats.json", json.dump(2));
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out, and it exists because the text is longer than the limit.
  // With 3999 letters and a two-byte "é", text[4000] is the second half of "é", so `end` moves
  // back to 3999.
  std::size_t end = max_bytes;
  // A continuation byte (10xxxxxx) at the cut means the cut falls inside a character: back up to its start.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace voice
