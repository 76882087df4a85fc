// The command dispatcher: the one handler through which every page call reaches the back end.
//
// Each command is registered once, with its mode and the keys of its arguments in the order the
// command reads them:
//
//   registry.add("rename_workspace", Mode::async, {"workspaceId", "name"}, &rename_workspace);
//
// where `rename_workspace` is `CommandResult rename_workspace(CommandContext&, std::string, std::string)`.
// The argument types come from the function's parameters and are read by the rules of command_args.h.
// A command whose work waits on the outside world returns a `CommandReply` made by
// `answer_from_blocking_pool`: the job runs on the blocking pool and answers the page from there, so no
// worker waits for it.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "core/result.h"
#include "desktop/app/app_state.h"
#include "desktop/dispatch/command_args.h"
#include "desktop/dispatch/runtime.h"
#include "platform/ipc/ipc.h"

namespace desktop {

// sync: on the calling (main) thread. async: a task of its own on the runtime's workers.
// async_ordered: like async, but calls naming the same first argument (a pane's id) take effect one after
// the other in the order they arrived, whatever the command, so keystrokes and resizes of one pane never
// overtake each other. A call takes effect when it answers, also when a blocking job answers it.
enum class Mode { sync, async, async_ordered };

// What a command body gets besides its arguments.
struct CommandContext {
  AppState& state;
  Runtime& runtime;
  std::shared_ptr<platform::AppHandle> app;
  std::string window_label;
};

// A command answers a JSON value (null for nothing) or an error text for the page.
using CommandResult = core::Result<Json>;

// The rest of a command, handed to the blocking pool; its result answers the page. It runs after the
// command has returned, so it keeps copies of what it needs (a `CommandContext` may be copied).
struct BlockingJob {
  std::function<CommandResult()> run;
};

// What a command returns: its answer, or the blocking job that will give it.
using CommandReply = std::variant<CommandResult, BlockingJob>;

inline CommandReply answer_from_blocking_pool(std::function<CommandResult()> job) { return BlockingJob{std::move(job)}; }

class CommandRegistry {
 public:
  using Body = std::function<CommandReply(CommandContext&, const ArgSource&)>;

  struct Entry {
    Mode mode;
    std::string_view first_key;  // the key that orders async_ordered calls
    Body body;
  };

  template <class Answer, class... Args>
    requires std::is_same_v<Answer, CommandResult> || std::is_same_v<Answer, CommandReply>
  void add(std::string name, Mode mode, std::array<std::string_view, sizeof...(Args)> keys,
           Answer (*fn)(CommandContext&, Args...)) {
    std::string command = name;
    Body body = [command, keys, fn](CommandContext& context, const ArgSource& source) -> CommandReply {
      return invoke_with_args<Args...>(command, keys, fn, context, source, std::index_sequence_for<Args...>{});
    };
    std::string_view first_key = keys.empty() ? std::string_view() : keys.front();
    entries_.insert_or_assign(std::move(name), Entry{mode, first_key, std::move(body)});
  }

  const Entry* find(const std::string& name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  // Reads the arguments one after the other; the first that fails ends the call with the argument text.
  template <class... Args, class Answer, std::size_t... I>
  static CommandReply invoke_with_args(const std::string& command,
                                       const std::array<std::string_view, sizeof...(Args)>& keys,
                                       Answer (*fn)(CommandContext&, Args...), CommandContext& context,
                                       const ArgSource& source, std::index_sequence<I...>) {
    std::tuple<std::optional<std::decay_t<Args>>...> values;
    std::optional<core::Error> failure;
    auto read_one = [&](auto& slot, std::string_view key) {
      if (failure) return;
      using Value = typename std::decay_t<decltype(slot)>::value_type;
      auto value = read_arg<Value>(source, command, key);
      if (!value) {
        failure = argument_error(command, key, value.error().message);
        return;
      }
      slot.emplace(std::move(value).value());
    };
    (read_one(std::get<I>(values), keys[I]), ...);
    (void)read_one;  // unused by commands without arguments
    if (failure) return CommandResult(std::unexpected(std::move(*failure)));
    return fn(context, std::move(*std::get<I>(values))...);
  }

  static core::Error argument_error(std::string_view command, std::string_view key, const std::string& reason);

  std::unordered_map<std::string, Entry> entries_;
};

// Serves page calls against a registry. Thread-safe: `dispatch` is called on the main thread, asynchronous
// bodies run on the runtime's workers.
class Dispatcher {
 public:
  Dispatcher(const CommandRegistry& registry, Runtime& runtime, std::shared_ptr<AppState> state)
      : registry_(registry), runtime_(runtime), state_(std::move(state)) {}

  // Returns false, without answering, for a name that is not a registered command.
  bool dispatch(platform::Invocation invocation);

 private:
  static void answer(platform::Responder& responder, CommandResult result);
  static std::string ordering_value(const Json& args, std::string_view key);

  const CommandRegistry& registry_;
  Runtime& runtime_;
  std::shared_ptr<AppState> state_;
};

}  // namespace desktop
