// The one owner of the graph database's layout: the first-start script, the runtime DDL that brings any
// graph database to schema version 2, and the one-time renovation of a version-1 graph.
#pragma once

#include <string_view>

#include "core/result.h"
#include "kg/client/pg_pool.h"

namespace kg {

inline constexpr std::string_view kSchemaVersion = "2";

// The first-start script: what a new, empty graph database runs once (the engine loads it with psql).
extern const std::string_view kSchemaSql;

// Brings the database to the current layout and marks it version 2; idempotent. Runs on one connection
// under an advisory lock, so concurrent callers take turns; the renovation and its marker commit
// together or not at all. Without the pgvector extension only a warning is logged and the graph works
// with full-text search. Fails with the first failing statement's database error.
core::Result<> ensure_event_schema(Pool& pool);

}  // namespace kg
