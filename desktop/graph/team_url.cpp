/*
 * Takes a team's graph URL and moves its password into a libpq password file, returning a URL that
 * names the file instead. The URL is parsed by libpq to get the decoded values, a file entry is
 * built from them, and the password is then cut out of the original text, so the rest of the URL
 * stays as the user wrote it. Entries for other databases in the same file are kept.
 */
#include "desktop/graph/team_url.h"

#include <libpq-fe.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "desktop/graph/graph_files.h"
#include "kg/client/pg_url.h"

namespace desktop::graph {
namespace fs = std::filesystem;
namespace {

// libpq's password file: ':' and '\' inside a field are written with a backslash before them.
std::string passfile_field(std::string_view value) {
  // libpq reads * as "matches anything", so a part missing from the URL becomes a wildcard in the
  // entry.
  if (value.empty()) return "*";
  std::string out;
  for (char c : value) {
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The first four fields of a password file line, as written (escapes kept), for matching entries.
std::string entry_key(std::string_view line) {
  // For "db:5432:kg:u:pw" the fourth colon ends the key, giving "db:5432:kg:u". A backslash skips
  // the next character, so an escaped colon does not count as a separator.
  std::size_t fields = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == ':' && ++fields == 4) {
      return std::string(line.substr(0, i));
    }
  }
  // A line with fewer than four separators gives an empty key, which equals no built key, so such
  // a line is kept when the file is rewritten.
  return {};
}

// Removes the password from the user information and every password=, passfile= parameter.
std::string without_password(std::string text) {
  // Expects a URL with "://" in it; the caller has it parsed before coming here.
  auto authority_start = text.find("://") + 3;
  auto authority_end = text.find_first_of("/?", authority_start);
  if (authority_end == std::string::npos) authority_end = text.size();
  // Searching backwards from the end of the authority finds the @ before the host and ignores one
  // in the path or query.
  auto at = text.rfind('@', authority_end);
  if (at != std::string::npos && at >= authority_start) {
    // The colon must come before the @: "u:p@h:5432" becomes "u@h:5432", while in "u@h:5432" the
    // first colon belongs to the port and stays.
    auto colon = text.find(':', authority_start);
    if (colon != std::string::npos && colon < at) text.erase(colon, at - colon);
  }
  auto query = text.find('?');
  if (query == std::string::npos) return text;
  std::string kept;
  std::stringstream parts(text.substr(query + 1));
  for (std::string part; std::getline(parts, part, '&');) {
    std::string key = part.substr(0, part.find('='));
    // An old passfile parameter has to go as well, since the caller appends its own.
    if (key == "password" || key == "passfile" || part.empty()) continue;
    kept += (kept.empty() ? "" : "&") + part;
  }
  text.erase(query);
  return kept.empty() ? text : text + "?" + kept;
}

}  // namespace

fs::path team_passfile() {
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".quorvane" / "graph" / "team-passfile";
}

core::Result<std::string> save_team_url(std::string_view url, const fs::path& passfile) {
  std::string text(url);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  // Bad input ends here, before the password file is read or changed.
  QV_TRY_VOID(kg::parse_pg_url(text));
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(text.c_str(), nullptr),
                                                                       &PQconninfoFree);
  if (!options) return core::fail("invalid graph URL");
  std::map<std::string, std::string> values;
  for (PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    // libpq sets values only for options the URL gives, already percent-decoded, which is the form
    // a password file needs.
    if (option->val != nullptr) values[option->keyword] = option->val;
  }
  // Without a password there is nothing to move, so the trimmed URL comes back as it is and the
  // file stays untouched.
  if (values["password"].empty()) return text;
  if (values["password"].find_first_of("\r\n") != std::string::npos) {
    return core::fail("the password holds a line break, which a password file cannot store", core::ErrorKind::invalid);
  }

  std::string host = values["host"].substr(0, values["host"].find(','));
  std::string port = values["port"].substr(0, values["port"].find(','));
  std::string key = passfile_field(host) + ":" + passfile_field(port) + ":" + passfile_field(values["dbname"]) + ":" +
                    passfile_field(values["user"]);
  // The new entry first: libpq uses the first line that matches.
  std::string content = key + ":" + passfile_field(values["password"]) + "\n";
  std::ifstream existing(passfile);
  for (std::string line; std::getline(existing, line);) {
    // An older entry with the same key is dropped, so saving a URL again with a new password
    // replaces the line instead of adding a second one.
    if (!line.empty() && entry_key(line) != key) content += line + "\n";
  }
  std::error_code error;
  fs::create_directories(passfile.parent_path(), error);
  if (error) return core::fail("cannot create " + passfile.parent_path().string() + ": " + error.message());
  // The file is written before the URL is built, so a returned URL with a passfile always names a
  // file that holds its password.
  QV_TRY_VOID(write_private_file(passfile, content));

  std::string clean = without_password(text);
  // With ?sslmode=require left in the URL the parameter is joined by &, and with no query left it
  // starts one with a question mark.
  return clean + (clean.find('?') == std::string::npos ? "?" : "&") + "passfile=" + kg::percent_encode(passfile.string());
}

}  // namespace desktop::graph
