#include "desktop/graph/graph_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace desktop::graph {
namespace fs = std::filesystem;
namespace {

core::Result<> write_with_mode(const fs::path& path, const std::string& content, mode_t mode) {
  fs::path temporary = path;
  temporary += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return core::fail("cannot write " + path.string() + ": " + std::strerror(errno));
  ::fchmod(fd, mode);  // an older temporary file may have had other bits
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return core::fail("cannot write " + path.string() + ": " + std::strerror(error));
    }
    written += static_cast<std::size_t>(n);
  }
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return core::fail("cannot write " + path.string() + ": " + std::strerror(error));
  }
  return {};
}

}  // namespace

core::Result<> write_private_file(const fs::path& path, const std::string& content) {
  return write_with_mode(path, content, 0600);
}

core::Result<> write_file(const fs::path& path, const std::string& content) { return write_with_mode(path, content, 0644); }

std::optional<std::string> read_password_file(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  auto last_colon = line.rfind(':');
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
