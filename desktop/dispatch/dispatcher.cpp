#include "desktop/dispatch/dispatcher.h"

#include <exception>

#include "core/log.h"

namespace desktop {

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

// The value that orders a call: its first argument as sent (a missing one orders with the other missing ones).
std::string Dispatcher::ordering_value(const Json& args, std::string_view key) {
  if (!args.is_object()) return "";
  auto found = args.find(key);
  return found == args.end() ? "" : found->dump();
}

bool Dispatcher::dispatch(platform::Invocation invocation) {
  const CommandRegistry::Entry* entry = registry_.find(invocation.command);
  if (entry == nullptr) return false;

  std::string order_key;
  if (entry->mode == Mode::async_ordered) order_key = invocation.command + ":" + ordering_value(invocation.args, entry->first_key);

  // The body runs wherever the mode says; everything it needs travels with it.
  auto run = [this, entry, invocation = std::move(invocation)]() mutable {
    CommandContext context{*state_, runtime_, invocation.app, invocation.window_label};
    ArgSource source{invocation.args, &invocation.resolve_channel};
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

  switch (entry->mode) {
    case Mode::sync: run(); break;
    case Mode::async: runtime_.spawn(std::move(run)); break;
    case Mode::async_ordered: runtime_.spawn_ordered(order_key, std::move(run)); break;
    case Mode::blocking: runtime_.spawn_blocking(std::move(run)); break;
  }
  return true;
}

}  // namespace desktop
