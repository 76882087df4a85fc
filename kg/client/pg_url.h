// Graph URLs: only the postgres:// and postgresql:// forms are graph addresses. Parsing checks the whole
// text with libpq's own parser, so what we accept is exactly what the pool will connect to.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kg {

struct PgUrl {
  std::string text;  // the URL as given
  std::string host;  // first host; "127.0.0.1" when the URL names none
  std::string port;  // first port; "5432" when the URL names none
};

// Fails, touching nothing, for any other scheme or a text libpq cannot read.
core::Result<PgUrl> parse_pg_url(std::string_view url);

// The URL with its password, if it carries one, written as "***": the form every log line uses.
std::string redact_url(std::string_view url);

// Percent-encodes a value for the query part of a URL (a file path for passfile=).
std::string percent_encode(std::string_view value);

}  // namespace kg
