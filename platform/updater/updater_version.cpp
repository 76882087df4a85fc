/*
 * Turns version text into a comparable value and ranks two such values. The parser peels the text
 * from its right end, build data first and then the pre-release, so that exactly three dotted
 * numbers must remain. Identifiers are checked as they are stored, and the comparison relies on
 * those checks: it judges long numbers by their length without converting them.
 */
#include "platform/updater/updater_version.h"

#include <algorithm>
#include <charconv>

namespace platform::updater {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(separator, start);
    // Empty pieces are kept, so "1..2" gives "1", "", "2" and a trailing separator gives a final
    // empty piece. The callers depend on this to reject such input.
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A numeric field: digits only, no leading zero (except "0" itself), fitting 64 bits.
bool parse_number(std::string_view text, unsigned long long& out) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  // A number too large for 64 bits comes back as an error here rather than wrapping round.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Pre-release identifiers compare numerically when both are numbers, numbers before words, words by bytes.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_number = all_digits(a);
  bool b_number = all_digits(b);
  if (a_number && b_number) {
    // With no leading zeros the longer digit string is the larger number, so "9" ranks below "10"
    // although its byte is higher. Equal lengths compare correctly by bytes, and no size of number
    // can overflow.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a <=> b;
  }
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

}  // namespace

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (prerelease.empty() || other.prerelease.empty()) {
    // At least one list is empty here, so equal sizes mean that both are releases.
    return other.prerelease.size() == prerelease.size() ? std::strong_ordering::equal
           : prerelease.empty()                          ? std::strong_ordering::greater
                                                         : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < prerelease.size() && i < other.prerelease.size(); ++i) {
    if (auto c = compare_identifier(prerelease[i], other.prerelease[i]); c != 0) return c;
  }
  // When all shared identifiers match, the longer list ranks higher: "alpha" comes before
  // "alpha.1".
  return prerelease.size() <=> other.prerelease.size();
}

core::Result<SemanticVersion> parse_version(std::string_view text) {
  auto invalid = [&] { return core::fail("not a semantic version: \"" + std::string(text) + "\""); };
  std::string_view rest = text;
  // Build data must go first because it may itself contain "-": in "1.0.0+a-b" the dash starts no
  // pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto part : split(rest.substr(plus + 1), '.')) {
      if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return invalid();
    }
    rest = rest.substr(0, plus);
  }
  SemanticVersion version;
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-a-b" has the
  // single identifier "a-b".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto part : split(rest.substr(dash + 1), '.')) {
      if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return invalid();
      if (all_digits(part) && part.size() > 1 && part[0] == '0') return invalid();
      version.prerelease.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  auto core_parts = split(rest, '.');
  if (core_parts.size() != 3 || !parse_number(core_parts[0], version.major) ||
      !parse_number(core_parts[1], version.minor) || !parse_number(core_parts[2], version.patch)) {
    return invalid();
  }
  return version;
}

}  // namespace platform::updater
