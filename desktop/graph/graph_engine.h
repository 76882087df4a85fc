// The local graph engine. By default the program runs Debian's PostgreSQL 15 itself: its cluster in a
// 0700 folder under the data directory, listening on 127.0.0.1 at the graph port and on a socket in the
// engine folder, password authentication only (scram-sha-256, a random password kept in a 0600 file in
// libpq's password-file format), the server running as "postgres" when the program runs as root. The
// Docker Compose engine is the alternative, chosen by the QUORVANE_GRAPH_ENGINE setting ("compose").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "kg/knowledge_graph.h"

namespace desktop::graph {

enum class EngineKind { debian, compose };

struct EngineSettings {
  EngineKind kind = EngineKind::debian;
  int port = 15432;
  std::filesystem::path engine_dir;  // the Debian engine's folder: cluster, socket, password file
  std::filesystem::path infra_dir;   // ~/.quorvane/graph: the compose file and schema.sql
  std::vector<std::string> pg_bin_dirs;  // where initdb and pg_ctl are looked for before PATH

  // QUORVANE_GRAPH_ENGINE, QUORVANE_GRAPH_PORT and QUORVANE_PG_BIN over the defaults.
  static EngineSettings from_environment();
  std::filesystem::path cluster() const { return engine_dir / "cluster"; }
  std::filesystem::path socket_dir() const { return engine_dir / "socket"; }
  std::filesystem::path passfile() const { return engine_dir / "passfile"; }
  std::filesystem::path stopped_marker() const { return engine_dir / "stopped"; }
  // The URL of one database of this engine.
  std::string url(const std::string& database) const;
};

// Starts the engine (initialising the cluster and loading the schema on first start); waits until it
// accepts connections.
core::Result<> up(const EngineSettings& settings);
// Stops the engine and keeps its data; the next program start leaves it stopped.
core::Result<> down(const EngineSettings& settings);
// Brings the engine up at program start when it was set up before and the user has not stopped it;
// true when it did.
bool start_at_launch(const EngineSettings& settings);

// {docker_ready, container_running, db_reachable, mcp_binary, kg_url}; never fails. docker_ready means
// the engine's programs are present, container_running that its server runs.
kg::Json status(const EngineSettings& settings, const std::string& url);

// Whether one TCP connection to the URL's host and port opens within 600 ms.
bool db_reachable(const std::string& url);

// The Compose engine's files, written every time; answers the folder.
core::Result<std::filesystem::path> materialize_infra(const EngineSettings& settings);

}  // namespace desktop::graph
