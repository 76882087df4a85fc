/*
 * Runs the local graph database in one of two ways, as a PostgreSQL cluster driven through initdb,
 * pg_ctl and psql or as a Docker Compose service, and reports its state. The settings read from
 * the environment select the way, and starting and stopping branch on it. The local start is a
 * chain of steps (password, cluster, server, database) that each check what is already there, so
 * repeating it does only what is missing. Both ways share one password file in the engine folder.
 * A marker file, written by the local stop and removed by a successful local start, tells the next
 * launch whether to start the server.
 */
#include "desktop/graph/graph_engine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "core/child_process.h"
#include "core/log.h"
#include "core/program_path.h"
#include "core/utf8_lossy.h"
#include "desktop/app/data_dir.h"
#include "desktop/graph/graph_clients.h"
#include "desktop/graph/graph_files.h"
#include "kg/client/pg_url.h"
#include "kg/client/schema.h"

namespace desktop::graph {
namespace fs = std::filesystem;
namespace {

auto& logger() { return core::log("quorvane_desktop_lib::graph"); }

// Serves twice: as the deadline of child processes that set none, and in whole seconds as the time
// pg_ctl may wait for the server.
constexpr std::chrono::seconds kServerStartLimit{60};
constexpr std::chrono::milliseconds kProbeLimit{600};
// The database and user names also stand as plain text in compose_file, so a change here has to be
// made there as well.
constexpr const char* kDatabase = "quorvane_kg";
constexpr const char* kUser = "quorvane";

std::string trim(std::string text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Being root changes three things here: server tools go through runuser, their files are handed to
// postgres, and the engine folder gets an extra permission bit.
bool running_as_root() { return ::geteuid() == 0; }

struct ServerPrograms {
  std::string initdb, pg_ctl, psql;
};

// All three programs are required together, so stopping the engine or asking its status also fails
// to find an engine when only psql is missing.
core::Result<ServerPrograms> find_server_programs(const EngineSettings& settings) {
  std::string dirs;
  for (const auto& dir : settings.pg_bin_dirs) dirs += (dirs.empty() ? "" : ":") + dir;
  auto find = [&](const char* name) {
    // The configured folders win over PATH, so a chosen PostgreSQL version is used even when
    // another one is installed.
    auto found = core::find_program(name, {}, dirs);
    return found ? found : core::find_program(name);
  };
  auto initdb = find("initdb"), pg_ctl = find("pg_ctl"), psql = find("psql");
  if (!initdb || !pg_ctl || !psql) {
    return core::fail("PostgreSQL 15 server programs not found (initdb, pg_ctl and psql, looked for in " + dirs +
                      " and on PATH): install the postgresql-15 package");
  }
  return ServerPrograms{*initdb, *pg_ctl, *psql};
}

// The server's own tools run as the cluster's owner: "postgres" when we are root.
std::vector<std::string> as_server_user(std::vector<std::string> argv) {
  // initdb and pg_ctl refuse to run as root, which is why root needs the runuser prefix; any other
  // user runs them directly and owns the cluster.
  if (!running_as_root()) return argv;
  std::vector<std::string> wrapped = {"runuser", "-u", "postgres", "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

core::Result<> give_to_server_user(const fs::path& path) {
  if (!running_as_root()) return {};
  passwd* user = ::getpwnam("postgres");
  if (user == nullptr) return core::fail("running as root, but there is no postgres user to run the graph engine");
  if (::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) {
    return core::fail("cannot hand " + path.string() + " to the postgres user: " + std::strerror(errno));
  }
  return {};
}

core::Result<> make_private_dir(const fs::path& path, fs::perms perms) {
  std::error_code error;
  // A folder that already exists is no error, and its permissions are set again on every call, so
  // one that was opened wider is narrowed.
  fs::create_directories(path, error);
  if (error) return core::fail("cannot create " + path.string() + ": " + error.message());
  fs::permissions(path, perms, error);
  if (error) return core::fail("cannot restrict " + path.string() + ": " + error.message());
  return {};
}

std::string random_password() {
  std::random_device device;  // the kernel's random source
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string password;
  // sizeof counts the closing zero, so 63 - 1 = 62 characters are in play. Letters and digits
  // alone need no escaping in the password file, which read_password_file relies on.
  for (int i = 0; i < 32; ++i) password += kAlphabet[device() % (sizeof kAlphabet - 1)];
  return password;
}

// The password kept in the engine's password file, made on first use.
core::Result<std::string> engine_password(const EngineSettings& settings) {
  // The existing password must be reused: the cluster was initialised with it, and a new one would
  // no longer log in.
  if (auto existing = read_password_file(settings.passfile())) return *existing;
  std::string password = random_password();
  std::string lines;
  // libpq compares the host as text, so each spelling of the local host gets its own line with the
  // same password.
  for (const char* host : {"127.0.0.1", "localhost"}) lines += std::string(host) + ":*:*:" + kUser + ":" + password + "\n";
  QV_TRY_VOID(write_private_file(settings.passfile(), lines));
  return password;
}

core::Result<core::ChildOutcome> run(const std::vector<std::string>& argv, core::ChildOptions options = {}) {
  // A caller's own deadline is kept, such as the 5 s of server_running; the output cap below is
  // set to 64 KiB whatever the caller passed.
  if (!options.deadline) options.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(kServerStartLimit);
  options.output_cap = 64 * 1024;
  return core::run_child(argv, options);
}

std::string failure_text(const core::ChildOutcome& outcome) {
  // Standard error is preferred because the tools explain failures there; with both streams empty
  // the exit status is all there is, for instance "exit 1".
  std::string text = trim(outcome.err.empty() ? outcome.out : outcome.err);
  if (outcome.timed_out) return "timed out";
  return text.empty() ? "exit " + std::to_string(outcome.exit_status) : text;
}

core::Result<> init_cluster(const EngineSettings& settings, const ServerPrograms& programs) {
  // The password file is settled first, so the cluster's superuser gets the same password that
  // later connections read from it.
  QV_TRY(std::string password, engine_password(settings));
  // The folder is made and handed over here because the server user may not create entries in the
  // engine folder; initdb accepts an existing folder as long as it is empty.
  QV_TRY_VOID(make_private_dir(settings.cluster(), fs::perms::owner_all));
  QV_TRY_VOID(give_to_server_user(settings.cluster()));
  fs::path pwfile = settings.engine_dir / "initdb-password";
  // initdb reads the superuser password from a file, which keeps it off the command line. The file
  // has mode 0600, so under root it must change owner before initdb can open it.
  QV_TRY_VOID(write_private_file(pwfile, password + "\n"));
  QV_TRY_VOID(give_to_server_user(pwfile));
  auto outcome = run(as_server_user({programs.initdb, "-D", settings.cluster().string(), "-U", kUser,
                                     "--auth=scram-sha-256", "--pwfile=" + pwfile.string(), "--encoding=UTF8",
                                     "--locale=C.UTF-8"}));
  // The password copy is removed before the outcome is looked at, so it goes away on success and
  // on failure alike.
  std::error_code ignored;
  fs::remove(pwfile, ignored);
  if (!outcome) return std::unexpected(outcome.error());
  if (!outcome->succeeded()) {
    fs::remove_all(settings.cluster(), ignored);  // a half-made cluster would block the next try
    return core::fail("graph engine initdb failed: " + failure_text(*outcome));
  }
  return {};
}

// pg_ctl status exits with 0 only for a running server. A failure to run it or a timeout after 5 s
// also counts as not running.
bool server_running(const EngineSettings& settings, const ServerPrograms& programs) {
  auto outcome = run(as_server_user({programs.pg_ctl, "-D", settings.cluster().string(), "status"}),
                     {.deadline = std::chrono::milliseconds(5000)});
  return outcome && outcome->succeeded();
}

bool port_taken(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without a socket the question stays open, and answering false lets pg_ctl try and report the
  // real reason.
  if (fd < 0) return false;
  // As the server binds: connections of the last run waiting out TIME_WAIT do not count.
  int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only EADDRINUSE means taken; another bind error, such as a missing right to a low port, is
  // left for the server's own start to report.
  bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
  ::close(fd);
  return taken;
}

core::Result<> start_server(const EngineSettings& settings, const ServerPrograms& programs) {
  // Callers must first know that this cluster's server is not running, or its own listener would
  // be reported here as another program.
  if (port_taken(settings.port)) {
    return core::fail("the graph engine cannot listen on 127.0.0.1:" + std::to_string(settings.port) +
                      ": the port is already in use by another program");
  }
  QV_TRY_VOID(make_private_dir(settings.socket_dir(), fs::perms::owner_all));
  QV_TRY_VOID(give_to_server_user(settings.socket_dir()));
  // The socket goes to the engine's own folder, since the default socket folder may not exist or
  // be writable for this user.
  std::string options = "-p " + std::to_string(settings.port) + " -k " + settings.socket_dir().string() +
                        " -c listen_addresses=127.0.0.1";
  fs::path log = settings.cluster() / "server.log";
  // -w makes pg_ctl return only when the server accepts connections or the 60 s of -t are over, so
  // the database step can connect right after it.
  auto outcome = run(as_server_user({programs.pg_ctl, "-D", settings.cluster().string(), "-l", log.string(), "-w", "-t",
                                     std::to_string(kServerStartLimit.count()), "-o", options, "start"}));
  if (!outcome) return std::unexpected(outcome.error());
  if (!outcome->succeeded()) {
    // pg_ctl's own message mostly points to the log, so the log's last line is reported instead;
    // failure_text steps in when the log is empty or cannot be read.
    std::string tail;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) tail = line;
    return core::fail("the graph engine did not start: " + (tail.empty() ? failure_text(*outcome) : tail));
  }
  return {};
}

core::Result<std::string> psql_query(const ServerPrograms& programs, const std::string& url, const std::string& sql) {
  // -X skips the user's psqlrc and -tA prints bare values, so that a trimmed answer can be
  // compared with "1". psql runs as the program's own user, who can read the password file named
  // in the URL.
  QV_TRY(auto outcome, run({programs.psql, "-X", "-q", "-tA", "-v", "ON_ERROR_STOP=1", "-d", url, "-c", sql}));
  if (!outcome.succeeded()) return core::fail("graph engine query failed: " + failure_text(outcome));
  return trim(outcome.out);
}

// First start of the database: create it and load the first-start script, or the runtime DDL where the
// vector extension is missing (the script needs it).
core::Result<> ensure_database(const EngineSettings& settings, const ServerPrograms& programs) {
  // The question is asked in the "postgres" database, which initdb creates, because the graph's
  // own database may not exist yet.
  std::string admin_url = settings.url("postgres");
  QV_TRY(std::string exists,
         psql_query(programs, admin_url, std::string("SELECT 1 FROM pg_database WHERE datname = '") + kDatabase + "'"));
  if (exists == "1") return {};
  // The count is "1" when the server has the extension's files installed and "0" when not; it does
  // not say that the extension is enabled in a database.
  QV_TRY(std::string vector,
         psql_query(programs, admin_url, "SELECT count(*) FROM pg_available_extensions WHERE name = 'vector'"));
  QV_TRY_VOID(psql_query(programs, admin_url, std::string("CREATE DATABASE ") + kDatabase));
  if (vector != "1") {
    // The schema's own warning says that semantic search stays off.
    QV_TRY(kg::KnowledgeGraph client, kg::KnowledgeGraph::connect_lazy(settings.url(kDatabase)));
    return client.ensure_event_schema();
  }
  // The script goes in through standard input, and ON_ERROR_STOP makes psql stop with a failure
  // status at the first bad statement instead of carrying on.
  QV_TRY(auto loaded, run({programs.psql, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", settings.url(kDatabase)},
                          {.stdin_text = std::string(kg::kSchemaSql)}));
  if (!loaded.succeeded()) return core::fail("loading the graph schema failed: " + failure_text(loaded));
  return {};
}

core::Result<> debian_up(const EngineSettings& settings) {
  QV_TRY(ServerPrograms programs, find_server_programs(settings));
  // The folder itself only needs to be passable for the server user; its contents stay private.
  QV_TRY_VOID(make_private_dir(settings.engine_dir, running_as_root() ? fs::perms::owner_all | fs::perms::others_exec
                                                                      : fs::perms::owner_all));
  // Called for its side effect: the password file has to exist before any URL that names it is
  // used, and the engine folder must exist before the file can be written.
  QV_TRY_VOID(engine_password(settings));
  std::error_code error;
  // initdb writes PG_VERSION into a cluster, so its presence separates a first start from a later
  // one.
  if (!fs::exists(settings.cluster() / "PG_VERSION", error)) QV_TRY_VOID(init_cluster(settings, programs));
  if (!server_running(settings, programs)) QV_TRY_VOID(start_server(settings, programs));
  QV_TRY_VOID(ensure_database(settings, programs));
  // Comes last, so a start that fails on the way leaves an earlier stop in force for the next
  // launch.
  fs::remove(settings.stopped_marker(), error);
  return {};
}

core::Result<> debian_down(const EngineSettings& settings) {
  QV_TRY(ServerPrograms programs, find_server_programs(settings));
  // The marker is written before the server is touched, so the wish to stay stopped holds even if
  // the server was not running or the stop below fails.
  QV_TRY_VOID(write_private_file(settings.stopped_marker(), ""));
  std::error_code error;
  if (!fs::exists(settings.cluster() / "PG_VERSION", error) || !server_running(settings, programs)) return {};
  // Fast mode disconnects open sessions instead of waiting for them, so the program's own
  // connections cannot hold up the stop; -w waits until the server is down.
  QV_TRY(auto outcome, run(as_server_user({programs.pg_ctl, "-D", settings.cluster().string(), "-m", "fast", "-w", "stop"})));
  if (!outcome.succeeded()) return core::fail("the graph engine did not stop: " + failure_text(outcome));
  return {};
}

core::Result<core::ChildOutcome> docker(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"docker"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Sets no deadline, unlike run: bringing the service up may first pull an image, which can take
  // longer than a minute.
  auto outcome = core::run_child(argv, {.output_cap = 64 * 1024});
  if (!outcome) return core::fail("docker not available: " + outcome.error().message);
  return outcome;
}

bool docker_ready() {
  auto outcome = docker({"info", "--format", "{{.ServerVersion}}"});
  return outcome && outcome->succeeded();
}

core::Result<> compose(const EngineSettings& settings, const char* verb) {
  // The files are written for "down" too, because docker compose needs the compose file to know
  // what to stop.
  QV_TRY(fs::path dir, materialize_infra(settings));
  // Asking first turns a stopped Docker into a message the user can act on; "down" goes straight
  // to compose and reports its error.
  if (std::string_view(verb) == "up" && !docker_ready()) {
    return core::fail("Docker isn't running. Start Docker Desktop first (and enable 'Start at login' so the graph "
                      "survives reboots).");
  }
  std::vector<std::string> args = {"compose", "-f", (dir / "docker-compose.yml").string(), verb};
  // Detached, so the command returns once the container is started instead of following its log.
  if (std::string_view(verb) == "up") args.push_back("-d");
  auto outcome = docker(args);
  if (!outcome) return core::fail("failed to run docker compose: " + outcome.error().message);
  if (!outcome->succeeded()) {
    std::string err = trim(core::utf8_lossy(outcome->err));
    if (err.empty()) return core::fail("docker compose " + std::string(verb) + " failed (exit " +
                                       std::to_string(outcome->exit_status) + ")");
    return core::fail(err);
  }
  return {};
}

}  // namespace

EngineSettings EngineSettings::from_environment() {
  EngineSettings settings;
  // Only the exact value "compose" switches the engine; any other value keeps the Debian default.
  if (const char* kind = std::getenv("QUORVANE_GRAPH_ENGINE"); kind != nullptr && std::string_view(kind) == "compose") {
    settings.kind = EngineKind::compose;
  }
  settings.port = engine_port();
  settings.engine_dir = data_dir() / "graph-engine";
  const char* home = std::getenv("HOME");
  settings.infra_dir = fs::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".quorvane" / "graph";
  const char* bin = std::getenv("QUORVANE_PG_BIN");
  settings.pg_bin_dirs = {bin != nullptr && *bin != '\0' ? bin : "/usr/lib/postgresql/15/bin"};
  return settings;
}

std::string EngineSettings::url(const std::string& database) const {
  // The URL carries the password file's path, not the password. The path is percent-encoded so
  // that characters such as & or a space cannot break the query part.
  return "postgres://" + std::string(kUser) + "@127.0.0.1:" + std::to_string(port) + "/" + database +
         "?passfile=" + kg::percent_encode(passfile().string());
}

core::Result<> up(const EngineSettings& settings) {
  if (settings.kind == EngineKind::compose) return compose(settings, "up");
  return debian_up(settings);
}

core::Result<> down(const EngineSettings& settings) {
  if (settings.kind == EngineKind::compose) return compose(settings, "down");
  return debian_down(settings);
}

bool start_at_launch(const EngineSettings& settings) {
  std::error_code error;
  // The Compose engine is left out here; its file says restart: unless-stopped, so Docker brings
  // the container back itself. A missing PG_VERSION means the engine was never set up, and a
  // launch does not set it up unasked.
  if (settings.kind != EngineKind::debian || !fs::exists(settings.cluster() / "PG_VERSION", error) ||
      fs::exists(settings.stopped_marker(), error)) {
    return false;
  }
  auto started = up(settings);
  // There is no caller to show an error to at launch, so it goes to the log and the answer is just
  // false.
  if (!started) logger().warn("graph engine start at launch: {}", started.error().message);
  return started.has_value();
}

bool db_reachable(const std::string& url) {
  auto parsed = kg::parse_pg_url(url);
  if (!parsed) return false;
  // A URL without an authority means the local engine.
  if (auto scheme_end = url.find("://"); url.compare(scheme_end + 3, 1, "/") == 0) {
    parsed->host = "127.0.0.1";
    parsed->port = std::to_string(engine_port());
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(parsed->host.c_str(), parsed->port.c_str(), &hints, &found) != 0 || found == nullptr) return false;
  // The socket is non-blocking so that connect returns at once and the wait can be limited by
  // poll; a blocking connect could hang for minutes on a silent host.
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  bool open = false;
  if (fd >= 0) {
    if (::connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
      open = true;
    } else if (errno == EINPROGRESS) {
      pollfd entry{fd, POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof error;
      // poll reports the socket as ready when the connect has ended either way, and returns 0 on
      // timeout. SO_ERROR then tells success (0) from a refusal.
      open = ::poll(&entry, 1, static_cast<int>(kProbeLimit.count())) == 1 &&
             ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return open;
}

kg::Json status(const EngineSettings& settings, const std::string& url) {
  bool ready = false;
  bool running = false;
  if (settings.kind == EngineKind::compose) {
    ready = docker_ready();
    if (ready) {
      // The name must match container_name in compose_file. An absent container makes inspect
      // fail, which counts as not running.
      auto inspect = docker({"inspect", "--format", "{{.State.Running}}", "quorvane-graph-db"});
      running = inspect && inspect->succeeded() && trim(inspect->out) == "true";
    }
  } else if (auto programs = find_server_programs(settings)) {
    ready = true;
    std::error_code error;
    // Checking for the cluster first saves a pg_ctl call when the engine was never set up.
    running = fs::exists(settings.cluster() / "PG_VERSION", error) && server_running(settings, *programs);
  }
  kg::Json answer;
  answer["docker_ready"] = ready;
  answer["container_running"] = running;
  answer["db_reachable"] = db_reachable(url);
  auto mcp = find_mcp_binary();
  answer["mcp_binary"] = mcp ? kg::Json(*mcp) : kg::Json(nullptr);
  answer["kg_url"] = url;
  answer["engine"] = settings.kind == EngineKind::compose ? "compose" : "local";
  return answer;
}

core::Result<fs::path> materialize_infra(const EngineSettings& settings) {
  std::error_code error;
  fs::create_directories(settings.infra_dir, error);
  if (error) return core::fail("cannot create " + settings.infra_dir.string() + ": " + error.message());
  // The password file lives in the engine folder even for Compose, so that folder must exist
  // before engine_password can write to it.
  QV_TRY_VOID(make_private_dir(settings.engine_dir, fs::perms::owner_all));
  QV_TRY(std::string password, engine_password(settings));
  // Written without a line break: the file holds the bare password, not libpq's line format.
  QV_TRY_VOID(write_private_file(settings.infra_dir / "db-password", password));
  QV_TRY_VOID(write_file(settings.infra_dir / "docker-compose.yml", compose_file(settings.port)));
  QV_TRY_VOID(write_file(settings.infra_dir / "schema.sql", std::string(kg::kSchemaSql)));
  return settings.infra_dir;
}

}  // namespace desktop::graph
