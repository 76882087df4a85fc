/*
 * Binds seven named commands to thin functions that turn results from agent_session and summaries
 * into JSON. Lookups and preference calls answer at once with a CommandResult, while session
 * capture and the two summaries hand a closure to the blocking pool and return a CommandReply. A
 * missing optional becomes JSON null, so callers can tell "nothing found" from an error.
 */
#include "desktop/agents/agents_commands.h"

#include "desktop/agents/agent_session.h"
#include "desktop/agents/summaries.h"

namespace desktop {
namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// The names in each list stand in the order of the handler's parameters after the context, as
// afterMs does for after_ms, so both must change together.
void register_agents_commands(CommandRegistry& registry) {
  // The session walk reads every session file of the tool, and a summary waits for the claude tool: both
  // answer from the blocking pool.
  registry.add("capture_agent_session", Mode::async, {"cmd", "cwd", "afterMs", "exclude"}, &capture_agent_session);
  registry.add("claude_session_exists", Mode::sync, {"cwd", "sessionId"}, &claude_session_exists);
  registry.add("has_claude_session", Mode::sync, {"cwd"}, &has_claude_session);
  registry.add("get_agent_pref", Mode::sync, {}, &get_agent_pref);
  registry.add("set_agent_pref", Mode::sync, {"agent"}, &set_agent_pref);
  registry.add("summarize_intent", Mode::async, {"text"}, &summarize_intent);
  registry.add("summarize_review", Mode::async, {"text"}, &summarize_review);
}

CommandReply capture_agent_session(CommandContext&, std::string cmd, std::string cwd, std::int64_t after_ms,
                                   std::vector<std::string> exclude) {
  // The closure owns moved copies because the parameters end with this call, while the pool may
  // run the work later.
  return answer_from_blocking_pool([cmd = std::move(cmd), cwd = std::move(cwd), after_ms, exclude = std::move(exclude)] {
    return CommandResult(optional_text(agent_session::capture(cmd, cwd, after_ms, exclude)));
  });
}

// Every project folder is searched, whatever `cwd` names.
CommandResult claude_session_exists(CommandContext&, std::string, std::string session_id) {
  return Json(agent_session::claude_session_exists(session_id));
}

CommandResult has_claude_session(CommandContext&, std::string cwd) {
  return Json(agent_session::has_claude_session(cwd));
}

CommandResult get_agent_pref(CommandContext&) { return optional_text(agent_session::get_pref()); }

CommandResult set_agent_pref(CommandContext&, std::string agent) {
  // An error from set_pref becomes the command's answer; success has no value to give, hence the
  // null.
  QV_TRY_VOID(agent_session::set_pref(agent));
  return Json(nullptr);
}

CommandReply summarize_intent(CommandContext&, std::string text) {
  return answer_from_blocking_pool([text = std::move(text)]() -> CommandResult {
    // Only an error leaves here. An absent label is still a success and goes out as null.
    QV_TRY(auto label, summaries::summarize_intent(text));
    return optional_text(label);
  });
}

CommandReply summarize_review(CommandContext&, std::string text) {
  return answer_from_blocking_pool([text = std::move(text)]() -> CommandResult {
    QV_TRY(auto summary, summaries::summarize_review(text));
    return optional_text(summary);
  });
}

}  // namespace desktop
