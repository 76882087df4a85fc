/*
 * Starts an agent in a new terminal and registers it as a live pane. spawn_pane packs the
 * command's arguments into a request, and spawn_pane_with settles secure mode, checks the request,
 * prepares the launch and starts the child on one of three paths. Only then are the agent and the
 * pane recorded and the output task started. The order matters: refusals before the start need no
 * clean-up, while a failure after it has to kill the child and close its output.
 */
#include "desktop/panes/pane_spawn.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "core/log.h"
#include "core/utf8_lossy.h"
#include "core/uuid.h"
#include "core/workspace_manager.h"
#include "desktop/git/git.h"
#include "desktop/git/worktree_setup.h"
#include "desktop/graph/graph_clients.h"
#include "desktop/graph/graph_engine.h"
#include "desktop/graph/team_url.h"
#include "pty/container.h"
#include "pty/container.h"
#include "pty/sandbox.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

spdlog::logger& logger() { return core::log("quorvane_desktop_lib::spawn_pane"); }

// Blank text gives an empty string; otherwise only the ends are cut, so " a b\n" becomes "a b".
std::string trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

// Folds only A to Z, so the result does not depend on the locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string allowed_list() {
  std::string list;
  for (auto name : kAllowedAgentCommands) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

// A path in the log's debug notation: quoted, escaped, and readable even when it is not UTF-8.
std::string quoted_for_log(const std::string& path) {
  // Without the replace handler, dump throws on bytes that are not UTF-8, and a log line would end
  // the spawn.
  return nlohmann::json(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Ids with these prefixes have no stored workspace to require, so spawn_pane_with skips both that
// check and the agent registration for them.
bool is_pseudo_workspace(const std::string& workspace_id) {
  return workspace_id.starts_with("copilot:") || workspace_id.starts_with("observe:");
}

// The kernel refuses one argument or environment string over 128 KiB and a whole command line over a
// quarter of the stack limit (2 MiB by default) with "Argument list too long"; refuse them first, clearly.
constexpr std::size_t kMaxSpawnArgumentBytes = 128u << 10;
// Half of that 2 MiB default, because the variables pane_environment adds itself are not counted
// here.
constexpr std::size_t kMaxSpawnArgumentsBytes = 1u << 20;

core::Result<> check_argument_sizes(const SpawnRequest& request) {
  std::size_t total = request.cmd.size();
  auto add = [&](std::string_view what, std::size_t size) -> core::Result<> {
    if (size > kMaxSpawnArgumentBytes) {
      return core::fail(std::string(what) + " of " + std::to_string(size) + " bytes exceeds the limit of " +
                        std::to_string(kMaxSpawnArgumentBytes) + " bytes");
    }
    // The extra byte is the NUL that ends each string.
    total += size + 1;
    return {};
  };
  for (const auto& arg : request.args) QV_TRY_VOID(add("an argument", arg.size()));
  if (request.env) {
    // The 1 stands for the equals sign: key "A" with value "bc" is 4 bytes, and 5 in the total.
    // Blocked names count as well, since pane_environment drops them only later.
    for (const auto& [key, value] : *request.env) QV_TRY_VOID(add("an environment entry", key.size() + value.size() + 1));
  }
  if (total > kMaxSpawnArgumentsBytes) {
    return core::fail("arguments and environment of " + std::to_string(total) + " bytes exceed the limit of " +
                      std::to_string(kMaxSpawnArgumentsBytes) + " bytes");
  }
  return {};
}

// Secure mode is sticky: once a workspace has run securely, it always does.
core::Result<bool> settle_secure_mode(core::WorkspaceManager& store, const SpawnRequest& request) {
  bool secure = request.secure;
  if (!secure) {
    // A failed read refuses the spawn, because going on could run a secure workspace without its
    // container.
    QV_TRY(bool stored, store.is_workspace_secure(request.workspace_id));
    secure = stored;
  }
  if (secure) {
    // A failed write is only logged: this pane still runs securely, but a later request without
    // the flag may not find it stored. The mark is made before the other checks, so it can remain
    // even when the request is then refused.
    if (auto written = store.mark_workspace_secure(request.workspace_id); !written) {
      logger().warn("spawn_pane could not persist secure flag for {}: {}", request.workspace_id,
                    written.error().message);
    }
  }
  return secure;
}

// Compares the text of the paths without touching the disk, so links are not resolved. "/home/u/"
// equals "/home/u", and the root keeps its only slash.
bool same_path(const fs::path& a, const fs::path& b) {
  auto strip = [](fs::path p) {
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  return strip(a) == strip(b);
}

// The pane's canonical working directory, or the refusal.
core::Result<fs::path> check_working_directory(const std::string& cwd) {
  std::error_code error;
  // Resolving links first means a link to the root or to the home directory is refused like the
  // directory itself. It also fails for a path that does not exist.
  fs::path canonical = fs::canonical(cwd, error);
  if (error) {
    logger().warn("spawn_pane REJECT cwd '{}': {}", cwd, error.message());
    return core::fail("working directory '" + cwd + "' is not accessible: " + error.message());
  }
  if (!fs::is_directory(canonical, error)) return core::fail("working directory '" + cwd + "' is not a directory");
  if (canonical == "/") return core::fail("working directory may not be the filesystem root");
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    fs::path home_canonical = fs::canonical(home, error);
    // HOME is compared as written and resolved; when it cannot be resolved, the written form still
    // counts. Directories below home are allowed, and an unset or empty HOME skips the check.
    if (same_path(canonical, home) || (!error && same_path(canonical, home_canonical))) {
      return core::fail("working directory may not be the user's home directory");
    }
  }
  return canonical;
}

// Builds the variables in order, the pane's own first and the request's last. A request's name
// that repeats an earlier one is appended as a second pair, not merged. Blocked names are logged
// and skipped without failing the spawn.
pty::EnvPairs pane_environment(const SpawnRequest& request, const std::string& pane_id,
                               const std::optional<core::IdentityInfo>& identity,
                               const std::optional<std::pair<std::string, std::string>>& repo) {
  pty::EnvPairs env;
  env.emplace_back("QUORVANE_PANE_ID", pane_id);
  env.emplace_back("QUORVANE_WORKSPACE_ID", request.workspace_id);
  if (request.agent_name) env.emplace_back("QUORVANE_AGENT_NAME", *request.agent_name);
  if (identity) {
    env.emplace_back("QUORVANE_PERSON_ID", identity->id);
    if (!identity->handle.empty()) env.emplace_back("QUORVANE_PERSON_NAME", identity->handle);
  }
  if (repo) {
    env.emplace_back("QUORVANE_REPO_ID", repo->first);
    env.emplace_back("QUORVANE_REPO_NAME", repo->second);
  }
  env.emplace_back("CLAUDE_CODE_NO_FLICKER", "1");
  if (request.env) {
    for (const auto& [name, value] : *request.env) {
      if (is_blocked_env_name(name)) {
        logger().warn("spawn_pane: blocked env key '{}'", name);
        continue;
      }
      env.emplace_back(name, value);
    }
  }
  return env;
}

// The organisation and team the person works as, from the default graph; a stopped engine, an error or
// no membership leaves both unset, and the pane never waits more than the lookup limit for them.
void add_graph_membership(pty::EnvPairs& env, const std::string& person_id) {
  auto client = graph::kg(graph::default_kg_url());
  if (!client) return;
  auto membership = graph::primary_membership(*client, person_id, std::chrono::steady_clock::now() + kMembershipLookupLimit);
  // The lookup may fail or succeed with no membership; both leave the environment as it was.
  if (!membership || !*membership) return;
  env.emplace_back("QUORVANE_ORG_ID", (*membership)->org_id);
  // A membership may name an organisation but no team, so the team is set separately.
  if ((*membership)->team_id) env.emplace_back("QUORVANE_TEAM_ID", *(*membership)->team_id);
}

// What the start path is asked to start: the size raised to the minimum, the pane environment with the
// identities found, and the repository's set-up command.
pty::PaneLaunch prepare_launch(core::WorkspaceManager& store, const SpawnRequest& request, const std::string& pane_id,
                               const std::optional<fs::path>& cwd) {
  std::optional<core::IdentityInfo> identity;
  // A missing identity does not stop the pane; it only goes without the person variables and the
  // graph membership.
  if (auto found = store.get_or_create_identity()) identity = std::move(found).value();
  std::optional<std::pair<std::string, std::string>> repo;
  // A path that is not UTF-8 skips the repository lookup, and the repository variables stay unset.
  if (cwd && core::is_utf8(cwd->string())) repo = git::repo_identity(cwd->string());

  pty::PaneLaunch launch;
  launch.program = request.cmd;
  launch.args = request.args;
  // Only the launch gets the raised size. The registry entry and the answer keep the requested
  // one, so a request for 0 rows is recorded as 0.
  launch.rows = std::max(request.rows, kMinRows);
  launch.cols = std::max(request.cols, kMinCols);
  launch.cwd = cwd;
  launch.env = pane_environment(request, pane_id, identity, repo);
  if (request.graph_enabled && identity) add_graph_membership(launch.env, identity->id);
  // The graphs' password files live in ~/.quorvane (the local engine's in the data directory, by default
  // there too), which the sandbox hides; graph panes may read them.
  if (request.graph_enabled) {
    launch.readable_files.push_back(graph::team_passfile());
    launch.readable_files.push_back(graph::EngineSettings::from_environment().passfile());
  }
  if (request.setup_repo && !request.setup_repo->empty()) {
    // There may be no set-up command for the repository, in which case nothing is added to the
    // launch.
    launch.setup = worktree_setup::command_for(*request.setup_repo);
    if (launch.setup) logger().info("spawn_pane running worktree setup for pane={}: {}", pane_id, *launch.setup);
  }
  return launch;
}

core::Result<pty::SpawnedPty> start_child(StartPath path, const pty::PaneLaunch& launch, const std::string& pane_id,
                                          const std::string& workspace_id) {
  switch (path) {
    case StartPath::plain: return pty::spawn(launch);
    case StartPath::sandboxed: return pty::sandbox::spawn_sandboxed(launch);
    case StartPath::container: return pty::container::spawn_container(launch, pane_id, workspace_id);
  }
  // Reached only by a value outside the enumerators; the switch returns for each named path.
  return core::fail("unknown start path");
}

// Inserts the pane's entry and then starts its output task, so that a child that exits at once still
// finds its entry to remove. A pane id that became live meanwhile ends the new child instead.
core::Result<> record_and_start(CommandContext& context, const SpawnRequest& request, const std::string& pane_id,
                                const std::optional<fs::path>& cwd, pty::SpawnedPty child, OutputTimings timings) {
  // The entry's cwd is a lossy UTF-8 copy for records, while the child was started with the exact
  // path. The two cells are shared with the output task, and the output cell also identifies this
  // pane to remove_if_same.
  auto entry = std::make_shared<PaneEntry>(PaneEntry{
      .workspace_id = request.workspace_id,
      .kind = request.cmd,
      .cwd = cwd ? std::optional<std::string>(core::utf8_lossy(cwd->string())) : std::nullopt,
      .pty = child.handle,
      .status = std::make_shared<StatusCell>(),
      .output = std::make_shared<OutputCell>(),
      .rows = request.rows,
      .cols = request.cols,
  });
  // This insertion decides who owns the id. Two requests can both pass the earlier find in
  // spawn_pane_with, but only one gets in here. The loser has no output task yet, so its child is
  // ended on the spot.
  if (!context.state.panes->insert_unique(pane_id, entry)) {
    child.handle.kill();
    child.output.close();
    return core::fail("pane '" + pane_id + "' is already running", core::ErrorKind::conflict);
  }
  spawn_output_loop(context.runtime,
                    OutputLoopParts{context.app, context.state.panes, pane_id, request.cmd, child.handle, entry->status,
                                    entry->output},
                    std::move(child.output), timings);
  return {};
}

}  // namespace

// Ignoring case refuses a listed name however it is capitalised.
bool is_blocked_env_name(std::string_view name) {
  for (auto blocked : kBlockedEnvNames) {
    if (ascii_iequal(name, blocked)) return true;
  }
  return false;
}

// Surrounding blanks are ignored but case is not: " on\n" asks for the sandbox, while "ON", "0"
// and an empty value do not.
bool sandbox_requested() {
  const char* value = std::getenv("QUORVANE_SANDBOX");
  if (value == nullptr) return false;
  std::string switch_value = trim(value);
  return switch_value == "1" || switch_value == "on" || switch_value == "yes" || switch_value == "true";
}

// Runs on the caller's thread up to the start of the output task and returns the first error it
// meets. The child exists from start_child on, so a new step that can fail after that point must
// end it as the existing ones do.
core::Result<PaneInfo> spawn_pane_with(CommandContext& context, SpawnRequest request, OutputTimings timings) {
  core::WorkspaceManager store(*context.state.pool);
  QV_TRY(const bool secure, settle_secure_mode(store, request));
  logger().info("spawn_pane ENTER workspace={} cmd={} cwd={} secure={}", request.workspace_id, request.cmd,
                request.cwd ? "Some(" + quoted_for_log(*request.cwd) + ")" : std::string("None"), secure);

  bool allowed = false;
  // The name must match a permitted command exactly, including its case.
  for (auto name : kAllowedAgentCommands) allowed = allowed || request.cmd == name;
  if (!allowed) {
    logger().warn("spawn_pane REJECT cmd not allowed: {}", request.cmd);
    return core::fail("command '" + request.cmd + "' is not allowed; permitted commands: " + allowed_list());
  }

  QV_TRY_VOID(check_argument_sizes(request));
  if (!is_pseudo_workspace(request.workspace_id)) QV_TRY_VOID(store.require_workspace(request.workspace_id));

  // An empty id counts as none and gets a fresh UUID.
  const std::string pane_id = request.pane_id && !request.pane_id->empty() ? *request.pane_id : core::new_uuid_v4();
  // One live pane per id: a repeated id would let two tasks fight over one registry entry.
  if (context.state.panes->find(pane_id)) {
    return core::fail("pane '" + pane_id + "' is already running", core::ErrorKind::conflict);
  }

  std::optional<fs::path> cwd;
  if (request.cwd) {
    QV_TRY(fs::path checked, check_working_directory(*request.cwd));
    cwd = std::move(checked);
  }

  const bool sandboxed = sandbox_requested();
  pty::PaneLaunch launch = prepare_launch(store, request, pane_id, cwd);
  // Secure mode comes first: a secure workspace gets the container even when the sandbox was also
  // requested.
  const StartPath path = secure ? StartPath::container : sandboxed ? StartPath::sandboxed : StartPath::plain;
  auto started = start_child(path, launch, pane_id, request.workspace_id);
  if (!started) {
    logger().warn("spawn_pane PTY spawn FAILED (secure={} sandboxed={}): {}", secure, sandboxed,
                  started.error().message);
    return std::unexpected(std::move(started).error());
  }
  pty::SpawnedPty child = std::move(started).value();

  if (!is_pseudo_workspace(request.workspace_id)) {
    // The agent is registered only once its child runs, so a failed start leaves no agent behind.
    // If registering fails, the child is ended, as nothing would track it.
    if (auto agent = store.register_agent(request.workspace_id, request.cmd); !agent) {
      logger().warn("spawn_pane register_agent FAILED workspace={}: {}", request.workspace_id, agent.error().message);
      child.handle.kill();
      child.output.close();
      return std::unexpected(std::move(agent).error());
    }
  }

  QV_TRY_VOID(record_and_start(context, request, pane_id, cwd, std::move(child), timings));
  logger().info("spawn_pane OK workspace={} pane={}", request.workspace_id, pane_id);
  // Idle matches the initial status in the new StatusCell, and the size is the requested one.
  return PaneInfo{pane_id, request.workspace_id, request.cmd, core::AgentStatus::idle, request.rows, request.cols};
}

CommandResult spawn_pane(CommandContext& context, std::string workspace_id, std::string cmd,
                         std::vector<std::string> args, std::optional<std::string> cwd, std::uint16_t rows,
                         std::uint16_t cols, std::optional<std::string> agent_name, std::optional<TextMap> env,
                         std::optional<bool> secure, std::optional<std::string> pane_id,
                         std::optional<bool> graph_enabled, std::optional<std::string> setup_repo) {
  // The values are matched to the request's fields by position, so the order must follow
  // SpawnRequest; swapping two strings such as workspace_id and cmd would still compile. An absent
  // secure or graph_enabled counts as false.
  SpawnRequest request{std::move(workspace_id), std::move(cmd),        std::move(args),
                       std::move(cwd),          rows,                  cols,
                       std::move(agent_name),   std::move(env),        secure.value_or(false),
                       std::move(pane_id),      graph_enabled.value_or(false), std::move(setup_repo)};
  QV_TRY(PaneInfo info, spawn_pane_with(context, std::move(request)));
  return to_json(info);
}

}  // namespace desktop
