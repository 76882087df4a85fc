// A team graph URL that carries a password: the password moves into a private password file in libpq's
// format, and the URL that is kept everywhere else (the page, the agents' settings, pane arguments) names
// that file instead of holding the password.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace desktop::graph {

// ~/.quorvane/graph/team-passfile.
std::filesystem::path team_passfile();

// The URL without its password. When it had one, the password is stored in `passfile` (mode 0600; an
// entry for the same host, port, database and user is replaced, others are kept) and the URL gains
// passfile= naming that file. Fails, writing nothing, for a text that is not a graph URL.
core::Result<std::string> save_team_url(std::string_view url, const std::filesystem::path& passfile);

}  // namespace desktop::graph
