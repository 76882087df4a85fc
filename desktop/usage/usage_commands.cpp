/*
 * Answers the usage commands by joining the process environment, the caches and the readers. A
 * handler collects what its reader needs into an env on the calling thread; the three that take
 * force then try their cache, unless force is set, and return at once on a hit. Otherwise the env
 * is copied into a task for the blocking pool, where QV_TRY turns a reader's failure into the
 * command's error and a good reading becomes JSON.
 */
#include "desktop/usage/usage_commands.h"

#include <cstdlib>
#include <exception>

#include "desktop/graph/graph_clients.h"
#include "desktop/usage/claude_code_usage.h"
#include "desktop/usage/claude_usage.h"
#include "desktop/usage/codex_usage.h"
#include "desktop/usage/opencode_stats.h"

namespace desktop {
namespace {

// Copies the value, because the pointer from getenv may stop being valid once the environment
// changes. Unset gives nullopt, while a variable set to nothing gives an empty string.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

usage::ReaderEnv reader_env(const char* base_variable, const char* default_base) {
  usage::ReaderEnv env;
  env.home = environment("HOME");
  auto base = environment(base_variable);
  // An empty variable counts as unset: with QUORVANE_CODEX_USAGE_URL set to nothing, the base is
  // still kDefaultBase.
  env.base_url = base && !base->empty() ? *base : default_base;
  return env;
}

// A spend the account reports is sampled into the default graph on a task of its own: the meters never
// wait on the graph, and a graph that is off or down changes nothing for them.
std::function<void(const usage::UsageSpend&)> spend_sampler(Runtime& runtime) {
  // Holds the runtime by reference, so the runtime must outlive every env that carries this
  // callback, including the copy inside a pool task.
  return [&runtime](const usage::UsageSpend& spend) {
    kg::UsageSnapshot snapshot{"claude", spend.used_minor, spend.limit_minor, spend.currency, spend.exponent};
    runtime.spawn_blocking([snapshot] { graph::record_usage_snapshot(snapshot); });
  };
}

}  // namespace

void register_usage_commands(CommandRegistry& registry) {
  registry.add("claude_usage", Mode::async, {"force"}, &claude_usage);
  registry.add("codex_usage", Mode::async, {"force"}, &codex_usage);
  registry.add("claude_code_usage", Mode::async, {"force"}, &claude_code_usage);
  registry.add("opencode_stats", Mode::async, {}, &opencode_stats);
}

CommandReply claude_usage(CommandContext& context, bool force) {
  auto env = reader_env("QUORVANE_CLAUDE_USAGE_URL", usage::claude_usage::kDefaultBase);
  env.on_fresh_spend = spend_sampler(context.runtime);
  auto& cache = usage::claude_usage::cache::CACHE;
  if (!force) {
    if (auto fresh = cache.fresh(env.steady_now(), usage::claude_usage::kFreshSeconds)) return usage::to_json(*fresh);
  }
  // env goes by value because this function can return before the task runs; cache goes by
  // reference because CACHE has static storage.
  return answer_from_blocking_pool([env, force, &cache]() -> CommandResult {
    QV_TRY(auto reading, usage::claude_usage::read_usage(env, force, cache));
    return usage::to_json(reading);
  });
}

CommandReply codex_usage(CommandContext&, bool force) {
  auto env = reader_env("QUORVANE_CODEX_USAGE_URL", usage::codex_usage::kDefaultBase);
  auto& cache = usage::codex_usage::cache::CACHE;
  if (!force) {
    if (auto fresh = cache.fresh(env.steady_now(), usage::codex_usage::kFreshSeconds)) return usage::to_json(*fresh);
  }
  return answer_from_blocking_pool([env, force, &cache]() -> CommandResult {
    QV_TRY(auto reading, usage::codex_usage::read_usage(env, force, cache));
    return usage::to_json(reading);
  });
}

CommandReply claude_code_usage(CommandContext&, bool force) {
  usage::ReaderEnv env;
  env.home = environment("HOME");
  auto& cache = usage::claude_code_usage::cache::CACHE;
  if (!force) {
    if (auto fresh = cache.fresh(env.steady_now(), usage::claude_code_usage::kFreshSeconds)) return usage::to_json(*fresh);
  }
  return answer_from_blocking_pool([env, force, &cache]() -> CommandResult {
    using usage::ClaudeCodeUsage;
    // Already on the blocking pool: the scan runs here, and a failure inside it becomes the command's error.
    usage::claude_code_usage::ScanDeps deps{
        usage::claude_code_usage::process_index(), usage::claude_code_usage::process_index_lock(), cache,
        [](std::function<ClaudeCodeUsage()> scan) -> core::Result<ClaudeCodeUsage> {
          try {
            return scan();
          } catch (const std::exception& error) {
            return core::fail(error.what());
          }
        }};
    QV_TRY(auto totals, usage::claude_code_usage::read_usage(env, force, deps));
    return usage::to_json(totals);
  });
}

CommandReply opencode_stats(CommandContext&) {
  usage::opencode_stats::Env env;
  env.home = environment("HOME");
  // Passed on as an optional, so read_stats can tell an unset variable from an empty one.
  env.xdg_data_home = environment("XDG_DATA_HOME");
  return answer_from_blocking_pool([env]() -> CommandResult {
    QV_TRY(auto stats, usage::opencode_stats::read_stats(env));
    return usage::to_json(stats);
  });
}

}  // namespace desktop
