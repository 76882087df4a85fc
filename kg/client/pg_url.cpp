/*
 * Checks graph URLs with libpq's parser and prepares URL text for logs and queries. parse_pg_url
 * tests the scheme first, then picks host and port from libpq's option list, with defaults where
 * the URL names none. redact_url and percent_encode work on plain text and need no parsing
 * beforehand.
 */
#include "kg/client/pg_url.h"

#include <libpq-fe.h>

#include <memory>

namespace kg {
namespace {

bool has_pg_scheme(std::string_view url) {
  return url.starts_with("postgres://") || url.starts_with("postgresql://");
}

// libpq keeps only the first of a comma-separated list of hosts or ports for our purposes.
std::string first_of_list(const char* value, std::string_view fallback) {
  if (value == nullptr || *value == '\0') return std::string(fallback);
  std::string_view text(value);
  return std::string(text.substr(0, text.find(',')));
}

}  // namespace

core::Result<PgUrl> parse_pg_url(std::string_view url) {
  // PQconninfoParse also takes the "host=... dbname=..." form, so the scheme has to be tested
  // before it.
  if (!has_pg_scheme(url)) return core::fail("invalid graph URL: expected postgres:// or postgresql://");
  std::string text(url);
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(text.c_str(), &error),
                                                                       &PQconninfoFree);
  if (!options) {
    // libpq leaves the error text null when it runs out of memory.
    std::string message = error != nullptr ? error : "out of memory";
    PQfreemem(error);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return core::fail("invalid graph URL: " + message);
  }
  PgUrl parsed{text, "127.0.0.1", "5432"};
  for (PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    std::string_view keyword(option->keyword);
    if (keyword == "host") parsed.host = first_of_list(option->val, "127.0.0.1");
    // libpq dials hostaddr when it is given, so it takes the place of host; an empty one leaves
    // host as it is.
    if (keyword == "hostaddr" && option->val != nullptr && *option->val != '\0') parsed.host = first_of_list(option->val, "");
    if (keyword == "port") parsed.port = first_of_list(option->val, "5432");
  }
  return parsed;
}

std::string redact_url(std::string_view url) {
  std::string text(url);
  auto scheme_end = text.find("://");
  if (scheme_end == std::string::npos) return text;
  auto authority_start = scheme_end + 3;
  auto authority_end = text.find_first_of("/?", authority_start);
  if (authority_end == std::string::npos) authority_end = text.size();
  auto at = text.rfind('@', authority_end);
  if (at != std::string::npos && at >= authority_start) {
    auto colon = text.find(':', authority_start);
    if (colon != std::string::npos && colon < at) text.replace(colon + 1, at - colon - 1, "***");
  }
  // A password given as a query parameter is hidden too.
  for (std::string key : {"?password=", "&password="}) {
    auto found = text.find(key);
    if (found == std::string::npos) continue;
    auto value_start = found + key.size();
    auto value_end = text.find('&', value_start);
    text.replace(value_start, (value_end == std::string::npos ? text.size() : value_end) - value_start, "***");
  }
  return text;
}

std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps the shift below from giving a negative index for bytes above 127. A
  // space is 0x20: 0x20 >> 4 is 2 and 0x20 & 15 is 0, which gives "%20".
  for (unsigned char c : value) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace kg
