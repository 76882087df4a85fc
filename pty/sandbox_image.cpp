#include "pty/sandbox_image.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "pty/container_env.h"
#include "pty/themes.h"

namespace pty::container {
namespace {

constexpr std::string_view kDockerfile = R"recipe(FROM node:22-bookworm-slim

RUN apt-get update && apt-get install -y --no-install-recommends \
    ca-certificates curl git jq less openssh-client procps python3 make g++ \
    ripgrep unzip \
 && rm -rf /var/lib/apt/lists/*

RUN npm install -g @anthropic-ai/claude-code @openai/codex opencode-ai @earendil-works/pi-coding-agent \
 && npm cache clean --force

# Bind-mounted repos arrive owned by a foreign uid; without this git refuses
# to touch them ("dubious ownership").
RUN git config --system safe.directory '*'

# Hook config generated next to this Dockerfile by write_build_context()
# (mirrors the desktop app's hooks): the agent appends lifecycle events to
# ~/.quorvane/hooks.jsonl, which run_args() bind-mounts from the HOST, so the
# app's existing watcher sees jailed agents and the sidebar status works.
COPY claude-hook-settings.json /etc/quorvane/claude-hook-settings.json

# Quorvane's Claude Code custom themes (one per app theme), written into the
# build context by write_build_context() and copied into the jail's
# ~/.claude/themes by init.bash so an agent's Claude Code UI matches the
# workspace. See the `themes` module.
COPY themes /etc/quorvane/themes

COPY <<'EOF' /etc/quorvane/init.bash
[ -f "$HOME/.bashrc" ] && . "$HOME/.bashrc"
if [ -n "$QUORVANE_PANE_ID" ]; then
  mkdir -p "$HOME/.quorvane" "$HOME/.claude"
  if [ ! -s "$HOME/.claude/settings.json" ]; then
    cp /etc/quorvane/claude-hook-settings.json "$HOME/.claude/settings.json"
  elif ! grep -q quorvane-managed-hook "$HOME/.claude/settings.json" 2>/dev/null; then
    jq -s '.[0] as $u | .[1] as $f | $u | .hooks = (($u.hooks // {}) + $f.hooks)' \
      "$HOME/.claude/settings.json" /etc/quorvane/claude-hook-settings.json \
      > "$HOME/.claude/settings.json.new" \
      && mv "$HOME/.claude/settings.json.new" "$HOME/.claude/settings.json" \
      || rm -f "$HOME/.claude/settings.json.new"
  fi
  # Ship Quorvane's Claude Code themes into the jail so /theme lists them.
  # Overwrite our own files so a newer app version's palette propagates; other
  # theme files in the folder are left untouched.
  mkdir -p "$HOME/.claude/themes"
  cp -f /etc/quorvane/themes/*.json "$HOME/.claude/themes/" 2>/dev/null || true
  # On a fresh home (no theme chosen yet) default Claude Code to the theme
  # matching the workspace, passed in via QUORVANE_CLAUDE_THEME. Gated on the
  # absence of a "theme" key so a theme the user later picks is never clobbered.
  if [ -n "$QUORVANE_CLAUDE_THEME" ] \
     && ! grep -q '"theme"' "$HOME/.claude/settings.json" 2>/dev/null; then
    jq --arg t "$QUORVANE_CLAUDE_THEME" '.theme = $t' \
      "$HOME/.claude/settings.json" > "$HOME/.claude/settings.json.new" \
      && mv "$HOME/.claude/settings.json.new" "$HOME/.claude/settings.json" \
      || rm -f "$HOME/.claude/settings.json.new"
  fi
fi
if [ -n "$QUORVANE_LAUNCH" ]; then
  _quorvane_launch="$QUORVANE_LAUNCH"
  unset QUORVANE_LAUNCH
  eval "$_quorvane_launch"
  unset _quorvane_launch
fi
EOF

USER node
WORKDIR /workspace
ENV QUORVANE_CONTAINER=1
CMD ["bash", "--init-file", "/etc/quorvane/init.bash", "-i"]
)recipe";

constexpr std::string_view kInitScriptStart = "COPY <<'EOF' /etc/quorvane/init.bash\n";
constexpr std::string_view kInitScriptEnd = "\nEOF\n";

constexpr const char* kHookEvents[] = {"SessionStart", "UserPromptSubmit", "Stop", "Notification"};

// Appends one hooks.jsonl line when run inside a pane (QUORVANE_PANE_ID set), nothing elsewhere, and
// always succeeds so a hook can never block the agent. The trailing comment marks the entry as ours.
std::string hook_command(std::string_view event) {
  return R"cmd(sh -c '[ -n "$QUORVANE_PANE_ID" ] && printf "%s\n" "{\"time\":$(date +%s),\"agent\":\"claude\",\"event\":\")cmd" +
         std::string(event) +
         R"cmd(\",\"pane_id\":\"$QUORVANE_PANE_ID\"}" >> ~/.quorvane/hooks.jsonl'; true # quorvane-managed-hook)cmd";
}

}  // namespace

std::string_view dockerfile() { return kDockerfile; }

std::string init_script() {
  std::size_t start = kDockerfile.find(kInitScriptStart);
  std::size_t end = kDockerfile.find(kInitScriptEnd, start);
  start += kInitScriptStart.size();
  return std::string(kDockerfile.substr(start, end - start + 1));
}

const std::string& claude_hook_settings() {
  static const std::string kSettings = [] {
    // nlohmann::json keeps object keys in byte order, which is the order the settings file lists them.
    nlohmann::json hooks = nlohmann::json::object();
    for (const char* event : kHookEvents) {
      nlohmann::json hook = {{"command", hook_command(event)}, {"type", "command"}};
      hooks[event] = nlohmann::json::array({nlohmann::json{{"hooks", nlohmann::json::array({hook})}}});
    }
    return nlohmann::json{{"hooks", hooks}}.dump(2);
  }();
  return kSettings;
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

core::Result<std::filesystem::path> build_context_folder() {
  auto home = home_env();
  if (!home) return core::fail("HOME not set");
  return std::filesystem::path(*home) / ".quorvane" / "sandbox";
}

core::Result<std::filesystem::path> write_build_context() {
  QV_TRY(std::filesystem::path folder, build_context_folder());
  QV_TRY_VOID(create_folders(folder));
  QV_TRY_VOID(core::write_file_atomically(folder / "Dockerfile", kDockerfile));
  QV_TRY_VOID(core::write_file_atomically(folder / "claude-hook-settings.json", claude_hook_settings()));
  QV_TRY_VOID(themes::write_into_build_context(folder));
  return folder;
}

std::string image_tag() {
  std::string input(kDockerfile);
  input += "\n";
  input += claude_hook_settings();
  input += "\n";
  input += themes::fingerprint();
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(fnv1a64(input) & 0xffffffffULL));
  return std::string("quorvane-sandbox:") + digits;
}

}  // namespace pty::container
