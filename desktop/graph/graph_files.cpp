/*
 * Writes the engine's files as whole-file replacements with a fixed mode, reads back the generated
 * password, and produces the Compose file's text. The reader depends on the format that the
 * engine's password step writes: one entry per line with the password as the last field.
 */
#include "desktop/graph/graph_files.h"

#include <fstream>

#include "core/atomic_file.h"

namespace desktop::graph {
namespace fs = std::filesystem;

core::Result<> write_private_file(const fs::path& path, const std::string& content) {
  return core::write_file_atomically(path, content, 0600);
}

// Mode 0644 lets every user read the result, so this is for content without secrets, such as the
// compose file and the schema.
core::Result<> write_file(const fs::path& path, const std::string& content) {
  return core::write_file_atomically(path, content, 0644);
}

std::optional<std::string> read_password_file(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The password is what follows the last colon: "localhost:*:*:quorvane:abc" gives "abc". This
  // holds for passwords without colons or backslashes, as the engine generates them; escapes are
  // not undone.
  auto last_colon = line.rfind(':');
  // A line without a colon, or with nothing after the last one, counts as no password, so the
  // caller makes a new one.
  if (last_colon == std::string::npos || last_colon + 1 >= line.size()) return std::nullopt;
  return line.substr(last_colon + 1);
}

std::string compose_file(int port) {
  return R"(# The local knowledge-graph engine: PostgreSQL 15 with pgvector, bound to localhost only.
# Search is hybrid: full text plus semantic search over embeddings computed on this machine. Agents
# write through the quorvane-graph MCP server (quorvane-mcp); the desktop program reads the database
# directly. Managed from the desktop's settings, but plain Docker Compose: run it by hand from
# ~/.quorvane/graph if you like. The password lives in db-password beside this file (mode 0600).
name: quorvane-graph
services:
  db:
    image: pgvector/pgvector:pg15
    container_name: quorvane-graph-db
    restart: unless-stopped
    ports:
      - "127.0.0.1:)" + std::to_string(port) + R"(:5432"
    environment:
      POSTGRES_USER: quorvane
      POSTGRES_PASSWORD_FILE: /run/secrets/quorvane-graph-password
      POSTGRES_DB: quorvane_kg
    volumes:
      - quorvane-graph-data:/var/lib/postgresql/data
      - ./schema.sql:/docker-entrypoint-initdb.d/schema.sql:ro
      - ./db-password:/run/secrets/quorvane-graph-password:ro
    healthcheck:
      test: ["CMD-SHELL", "pg_isready -U quorvane -d quorvane_kg"]
      interval: 5s
      timeout: 3s
      retries: 10
volumes:
  quorvane-graph-data:
)";
}

}  // namespace desktop::graph
