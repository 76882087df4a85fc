/*
 * Scans texts byte by byte against fixed ASCII ranges, without the locale, so a text gets the same
 * answer on every machine.
 */
#include "desktop/github/github_text.h"

namespace github {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned: where char is signed, a byte above 0x7F would be negative and c >> 4 would
  // index before kHex.
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High four bits first: a space, 0x20, gives '2' then '0', so "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string trim_blank(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  std::size_t start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return "";
  std::size_t end = text.find_last_not_of(blanks);
  return std::string(text.substr(start, end - start + 1));
}

namespace {
bool name_part(std::string_view part) {
  // Both dot names consist of allowed characters, so the loop below would let them through.
  if (part.empty() || part == "." || part == "..") return false;
  for (char c : part) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

bool valid_owner_repo(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  // The split is at the first slash, so "a/b/c" leaves "b/c" as the name, which name_part refuses
  // for its slash.
  return name_part(text.substr(0, slash)) && name_part(text.substr(slash + 1));
}

bool hex_sha(std::string_view text) {
  if (text.size() < 4 || text.size() > 64) return false;
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

}  // namespace github
