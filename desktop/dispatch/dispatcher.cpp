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
                         "`: " + reason,
                     core::ErrorKind::invalid);
}

void Dispatcher::answer(platform::Responder& responder, CommandResult result) {
  if (result) {
    responder.resolve(*result);
  } else {
    responder.reject(result.error().message);
  }
}

// The lane of a call: its first argument's key and value as sent (a missing value orders with the other
// missing ones), so every ordered command naming one pane shares that pane's lane.
std::string Dispatcher::ordering_value(const Json& args, std::string_view key) {
  std::string lane = std::string(key) + "=";
  if (!args.is_object()) return lane;
  auto found = args.find(key);
  return found == args.end() ? lane : lane + found->dump();
}

namespace {

// Runs `body`; a fault it throws becomes the command's error instead of leaving the process.
template <class Body>
auto guarded(const std::string& command, Body&& body) -> std::invoke_result_t<Body> {
  try {
    return body();
  } catch (const std::exception& fault) {
    // A library that throws must not take the process down with it; the page hears the fault.
    core::log("quorvane_desktop_lib::dispatcher").error("{} failed with an unexpected fault: {}", command, fault.what());
    return core::fail(command + " failed: " + fault.what());
  }
}

}  // namespace

bool Dispatcher::dispatch(platform::Invocation invocation) {
  const CommandRegistry::Entry* entry = registry_.find(invocation.command);
  if (entry == nullptr) return false;

  std::string lane;
  if (entry->mode == Mode::async_ordered) lane = ordering_value(invocation.args, entry->first_key);

  // The body runs wherever the mode says, and `finished` once the call has answered; everything it needs
  // travels with it.
  auto run = [this, entry, invocation = std::move(invocation)](std::function<void()> finished) mutable {
    CommandContext context{*state_, runtime_, invocation.app, invocation.window_label};
    ArgSource source{invocation.args, &invocation.resolve_channel};
    CommandReply reply = guarded(invocation.command, [&] { return entry->body(context, source); });
    if (auto* job = std::get_if<BlockingJob>(&reply)) {
      runtime_.spawn_blocking([command = invocation.command, responder = invocation.responder,
                               job = std::move(job->run), finished = std::move(finished)] {
        answer(*responder, guarded(command, job));
        finished();
      });
      return;
    }
    answer(*invocation.responder, std::get<CommandResult>(std::move(reply)));
    finished();
  };

  switch (entry->mode) {
    case Mode::sync: run([] {}); break;
    case Mode::async: runtime_.spawn([run = std::move(run)]() mutable { run([] {}); }); break;
    case Mode::async_ordered: runtime_.spawn_ordered(lane, std::move(run)); break;
  }
  return true;
}

}  // namespace desktop
