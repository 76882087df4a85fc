// The engine's small files: the password file in libpq's format, the Compose file, and their
// whole-file writes (replaced atomically, so a crash never leaves half a file).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace desktop::graph {

// Written with mode 0600 from the start.
core::Result<> write_private_file(const std::filesystem::path& path, const std::string& content);
core::Result<> write_file(const std::filesystem::path& path, const std::string& content);
// The password of the file's first entry, or none when the file is missing or empty.
std::optional<std::string> read_password_file(const std::filesystem::path& path);
// The Compose engine: PostgreSQL with pgvector on 127.0.0.1:port, the password read from a 0600 file.
std::string compose_file(int port);

}  // namespace desktop::graph
