#include "desktop/git/git_text.h"

#include <charconv>

#include "core/utf8_lossy.h"

namespace git::text {
namespace {

// Unicode white space beyond ASCII, as UTF-8.
constexpr std::string_view kWideSpaces[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8",
                                            "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// The length of the white-space character `text` ends with, 0 when it ends otherwise.
std::size_t trailing_space_length(std::string_view text) {
  if (text.empty()) return 0;
  char last = text.back();
  if (last == ' ' || (last >= '\t' && last <= '\r')) return 1;
  for (auto space : kWideSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  // U+2000 to U+200A
  if (text.size() >= 3 && static_cast<unsigned char>(text[text.size() - 3]) == 0xE2 &&
      static_cast<unsigned char>(text[text.size() - 2]) == 0x80) {
    auto third = static_cast<unsigned char>(text.back());
    if (third >= 0x80 && third <= 0x8A) return 3;
  }
  return 0;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string trim_end(std::string text) {
  while (std::size_t length = trailing_space_length(text)) text.resize(text.size() - length);
  return text;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    result.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return result;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    std::size_t cut = text.find(separator);
    pieces.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return pieces;
    text.remove_prefix(cut + 1);
  }
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) result.push_back(text.substr(start, i - start));
  }
  return result;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view strip_repeated(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string first_error_line(std::string_view err, std::string fallback) {
  std::string decoded = core::utf8_lossy(err);
  for (std::string_view line : lines(decoded)) {
    line = trim(line);
    if (!line.empty()) return std::string(strip_repeated(line, "fatal: "));
  }
  return fallback;
}

}  // namespace git::text
