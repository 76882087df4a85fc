// The page's pull-request watch and merge-queue commands. The file operations answer at once; the poll,
// the tick and the inspection wait on GitHub and answer from the blocking pool.
#pragma once

#include "desktop/dispatch/dispatcher.h"
#include "desktop/github/pr_watch.h"

namespace desktop {

// PrWatchConfig as the page sends it, by the file's reading rules.
template <>
struct ArgReader<pr_watch::PrWatchConfig> {
  static constexpr bool optional = false;
  static core::Result<pr_watch::PrWatchConfig> read(const Json& v, const ArgSource&) { return pr_watch::config_from_json(v); }
};

// {prs, fresh}: the open pull requests of every watched repository and the keys never listed before.
core::Result<Json> pr_watch_poll_now();

void register_pr_watch_commands(CommandRegistry& registry);

}  // namespace desktop
