#include "desktop/git/worktree_setup.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace worktree_setup {
namespace {

std::string trim(const std::string& text) {
  constexpr const char* kSpace = " \t\n\v\f\r";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::mutex LOCK;

std::filesystem::path state_path() {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / ".quorvane" / "worktree_setup.json";
}

SetupConfig load() {
  SetupConfig config;
  std::ifstream in(state_path(), std::ios::binary);
  if (!in) return config;
  std::stringstream text;
  text << in.rdbuf();
  // A repeated "commands" key makes the file unreadable rather than letting one copy win silently.
  bool repeated = false;
  int depth = 0;
  int commands_seen = 0;
  auto count_keys = [&](int event_depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::object_start) ++depth;
    if (event == nlohmann::json::parse_event_t::object_end) --depth;
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == "commands" && ++commands_seen > 1) {
      repeated = true;
    }
    (void)event_depth;
    return true;
  };
  nlohmann::json document = nlohmann::json::parse(text.str(), count_keys, /*allow_exceptions=*/false);
  if (document.is_discarded() || repeated || !document.is_object()) return config;
  auto commands = document.find("commands");
  if (commands == document.end()) return config;
  if (!commands->is_object()) return config;
  for (const auto& [repository, command] : commands->items()) {
    if (!command.is_string()) return SetupConfig{};
    config.commands.emplace(repository, command.get<std::string>());
  }
  return config;
}

std::optional<std::string> command_for(const std::string& repository) {
  std::lock_guard lock(LOCK);
  SetupConfig config = load();
  auto found = config.commands.find(repository);
  if (found == config.commands.end()) return std::nullopt;
  std::string command = trim(found->second);
  if (command.empty()) return std::nullopt;
  return command;
}

}  // namespace worktree_setup
