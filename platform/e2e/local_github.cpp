#include "local_github.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

LocalGitHub::LocalGitHub(const fs::path& folder) {
  fs::path output = folder / "github.out";
  process_.emplace(std::vector<std::string>{"node", (source_root() / "scripts/fake-github/server.mjs").string(), "--port", "0",
                                            "--seed", "--root", (folder / "github").string()},
                   Environment{}, output);
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = read_file(output);
    // The file can be read while the server is still writing, so nothing is parsed until a newline
    // shows the first line is complete.
    if (auto end = text.find('\n'); end != std::string::npos) {
      Json line = Json::parse(text.substr(0, end));
      web_base = line.at("webBase");
      api_base = line.at("apiBase");
      token = line.at("token");
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("the local GitHub did not start: " + read_file(output));
}

Json LocalGitHub::call(const std::string& name, Json args) const {
  httplib::Client client(web_base);
  auto answer = client.Post("/_control", Json{{"call", name}, {"args", std::move(args)}}.dump(), "application/json");
  // No answer, or a status other than 200, also gives null, so callers can't tell a refusal from a
  // lost connection.
  return answer && answer->status == 200 ? Json::parse(answer->body)["result"] : Json();
}

std::string LocalGitHub::sha(const std::string& branch) const {
  // A null result is no string, so the conversion throws instead of passing on an empty head.
  return call("branchSha", Json::array({"octo/rocket", branch})).get<std::string>();
}

Environment github_app_environment(const LocalGitHub& github, const LocalIdentity& identity, const fs::path& home,
                                   const fs::path& data, const fs::path& agents) {
  // Earlier folders win: with /t/bin, agents in /t/agents and a PATH of /usr/bin this gives
  // /t/bin:/t/agents:/usr/bin.
  std::string path = identity.bin().string() + ":" + (agents.empty() ? "" : agents.string() + ":") + std::getenv("PATH");
  return {{"HOME", home.string()},
          {"SHELL", "/bin/bash"},
          {"PATH", path},
          {"XDG_DATA_HOME", (home / ".local/share").string()},
          {"XDG_CACHE_HOME", (home / ".cache").string()},
          {"QUORVANE_DATA_DIR", data.string()},
          {"QUORVANE_GITHUB_API_BASE", github.api_base},
          {"QUORVANE_GITHUB_WEB_BASE", github.web_base},
          {"QUORVANE_PR_WATCH_PERIOD_MS", "1500"}};
}

// A failed assertion returns from this function only, so callers must check for a fatal failure
// before going on.
void create_workspace_from_dialog(App& app, const fs::path& clone, const std::string& shot) {
  app.install_form_helpers();
  app.execute("localStorage.setItem('quorvane:branch-default-mode', 'current');");
  ASSERT_TRUE(app.wait_until("!!document.querySelector('.new-workspace-row')")) << app.screenshot(shot + "-no-dialog");
  app.execute("document.querySelector('.new-workspace-row').click();");
  // Each poll fills the field again before testing the placeholder, so a value lost to a re-render
  // is retried. The clone must be one for which the dialog suggests the name rocket.
  ASSERT_TRUE(app.wait_until("(qvSet('Directory', " + Json(clone.string()).dump() +
                             "), document.querySelector('input[aria-label=Name]').placeholder === 'rocket')"))
      << app.screenshot(shot + "-no-directory");
  app.execute("document.querySelector('[aria-label=\"1 agent\"]').click();");
  const std::string create =
      "[...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Create workspace') && !b.disabled)";
  ASSERT_TRUE(app.wait_until("!!" + create)) << app.screenshot(shot + "-no-create");
  app.execute(create + ".click();");
}

}  // namespace e2e
