// The store's schema history: a fixed list of forward migrations embedded in the program, applied in
// ascending version at opening and recorded, with a SHA-384 checksum of each script, in a bookkeeping table.
// A store whose history disagrees with the embedded list (a changed script, an unknown version, a partly
// applied one) is refused rather than guessed at.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"

namespace core {

struct Migration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;  // one script of one or more statements
};

// The store's migrations, ascending by version.
std::span<const Migration> embedded_migrations();

// The name of the table that records applied migrations.
inline constexpr std::string_view kMigrationTable = "schema_migrations";

// SHA-384 of the script exactly as embedded (48 bytes).
sqlite::Blob migration_checksum(std::string_view sql);

// Brings the schema on `connection` up to date with `migrations` (ascending by version). Each migration
// runs in its own transaction, so a failing one leaves nothing of itself behind.
Result<> run_migrations(sqlite::Connection& connection, std::span<const Migration> migrations);

}  // namespace core
