/*
 * Routes a page call to the command registered under its name and answers through the call's
 * responder. `dispatch` packs the invocation into a closure that runs at once or on a worker, and
 * a result, an error or a caught exception all leave through `answer`.
 */
#include "desktop/dispatcher.h"

#include <exception>

#include "core/log.h"

namespace desktop {

// The pointer leads into the registry's own map, and a queued call keeps it, so the entry must
// stay registered until that call has run.
const CommandRegistry::Entry* CommandRegistry::find(const std::string& name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

core::Error CommandRegistry::argument_error(std::string_view command, std::string_view key,
                                            const std::string& reason) {
  return core::Error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                     "`: " + reason);
}

void Dispatcher::answer(platform::Responder& responder, CommandResult result) {
  if (result) {
    responder.resolve(*result);
  } else {
    responder.reject(result.error().message);
  }
}

bool Dispatcher::dispatch(platform::Invocation invocation) {
  const CommandRegistry::Entry* entry = registry_.find(invocation.command);
  if (entry == nullptr) return false;

  // The body runs wherever the mode says; everything it needs travels with it.
  auto run = [this, entry, invocation = std::move(invocation)]() mutable {
    CommandContext context{*state_, runtime_, invocation.app, invocation.window_label};
    ArgSource source{invocation.args, &invocation.resolve_channel};
    // Declared outside the try so that the normal and the caught path share the one answer below.
    CommandResult result;
    try {
      result = entry->body(context, source);
    } catch (const std::exception& fault) {
      // A library that throws must not take the process down with it; the page hears the fault.
      core::log("quorvane_desktop_lib::dispatcher").error("{} failed with an unexpected fault: {}", invocation.command, fault.what());
      result = core::fail(invocation.command + " failed: " + fault.what());
    }
    answer(*invocation.responder, std::move(result));
  };

  if (entry->mode == Mode::sync) {
    run();
  } else {
    // Any mode but sync returns to the caller before the answer exists, which is why the closure
    // owns the invocation.
    runtime_.spawn(std::move(run));
  }
  return true;
}

}  // namespace desktop
