// Settings, Integrations tab: the agent tools' status hooks, installed into each tool's own settings file.
import { useEffect, useState } from "react";
import * as api from "../../api";
import { messageOf } from "../../api/errors";
import { registerSettingsSection } from "./sectionSlots";

const kAgents = [
  { agent: "claude", label: "Claude Code", hint: "Hooks in ~/.claude/settings.json" },
  { agent: "codex", label: "Codex", hint: "Hooks in ~/.codex/hooks.json" },
] as const;

type Agent = (typeof kAgents)[number]["agent"];

export function IntegrationsSection() {
  const [installed, setInstalled] = useState<Record<Agent, boolean>>({ claude: false, codex: false });
  const [busy, setBusy] = useState<Agent | null>(null);
  const [error, setError] = useState("");

  useEffect(() => {
    let open = true;
    Promise.all(kAgents.map(({ agent }) => api.agentHookStatus<boolean>(agent))).then(
      ([claude, codex]) => open && setInstalled({ claude: Boolean(claude), codex: Boolean(codex) }),
      () => {},
    );
    return () => {
      open = false;
    };
  }, []);

  const toggle = async (agent: Agent) => {
    setError("");
    setBusy(agent);
    try {
      await (installed[agent] ? api.uninstallAgentHook(agent) : api.installAgentHook(agent));
      const now = await api.agentHookStatus<boolean>(agent);
      setInstalled((was) => ({ ...was, [agent]: Boolean(now) }));
    } catch (failure) {
      setError(messageOf(failure) || "Failed to update hook");
    } finally {
      setBusy(null);
    }
  };

  return (
    <section className="qrv-settings-section">
      <h3>Agent Integrations</h3>
      <div className="qrv-row-hint">
        Installs hooks in each agent's own config so it reports session start/stop and prompt activity straight to
        Quorvane's notification feed — more reliable than guessing status from terminal output alone.
      </div>
      {kAgents.map(({ agent, label, hint }) => (
        <div className="qrv-settings-row" key={agent}>
          <div>
            <div className="qrv-row-label">{label}</div>
            <div className="qrv-row-hint">{hint}</div>
          </div>
          <button type="button" className="qrv-btn" disabled={busy === agent} onClick={() => void toggle(agent)}>
            {busy === agent ? "…" : installed[agent] ? "Uninstall" : "Install"}
          </button>
        </div>
      ))}
      {error && <div className="qrv-row-error" role="alert">{error}</div>}
    </section>
  );
}

registerSettingsSection("integrations", IntegrationsSection);
