// The setup checklist at the bottom of the sidebar; hidden from the Appearance settings.
import { useContext, useEffect, useState } from "react";
import * as api from "../../api";
import { workspaces as page } from "../../flows/workspaces";
import { AppRootContext } from "../../model/appRoot";
import { useStore } from "../../model/store";
import { github } from "../github/githubPoller";

const kHiddenKey = "quorvane:quickactions-hidden";
const kHiddenChange = "quorvane:quickactions-hidden-change";

function useHidden(): boolean {
  const [hidden, setHidden] = useState(() => localStorage.getItem(kHiddenKey) === "1");
  useEffect(() => {
    const update = () => setHidden(localStorage.getItem(kHiddenKey) === "1");
    window.addEventListener(kHiddenChange, update);
    return () => window.removeEventListener(kHiddenChange, update);
  }, []);
  return hidden;
}

/** "Turn on live agent status": installs the Claude Code status hooks; once on, opens the Integrations tab. */
function LiveStatusAction() {
  const root = useContext(AppRootContext);
  const [done, setDone] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let open = true;
    api.agentHookStatus<boolean>("claude").then(
      (installed) => open && setDone(Boolean(installed)),
      () => open && setDone(true),
    );
    return () => {
      open = false;
    };
  }, []);

  const run = async () => {
    if (done) {
      root?.openDialog({ kind: "settings", tab: "integrations" });
      return;
    }
    setBusy(true);
    try {
      await api.installAgentHook("claude");
      setDone(true);
    } catch {
      // The Integrations tab shows why; the action stays open.
    } finally {
      setBusy(false);
    }
  };

  return (
    <button type="button" className={done ? "quick-action quick-action--done" : "quick-action"} data-action="hooks"
      disabled={busy} title="Show what each agent is doing in the sidebar" onClick={() => void run()}>
      <span className="quick-action-check" aria-hidden="true">{done ? "✓" : "○"}</span>
      <span>{done ? "Live agent status on" : "Turn on live agent status"}</span>
    </button>
  );
}

/** "Review N open PRs": shown while the focused workspace has open pull requests; opens the manager. */
function ReviewAction() {
  const root = useContext(AppRootContext);
  const count = useStore(github, (s) => s.prs.length);
  if (count === 0) return null;
  return (
    <button type="button" className="quick-action" data-action="review" title="Check one out and put an agent on it"
      onClick={() => root?.openDialog({ kind: "pr-hub", view: "prs" })}>
      <span className="quick-action-check" aria-hidden="true">○</span>
      <span>{count === 1 ? "Review 1 open PR" : `Review ${count} open PRs`}</span>
    </button>
  );
}

/** "Set up voice dictation": opens the Voice tab; reads as done once dictation is on. */
function VoiceAction() {
  const root = useContext(AppRootContext);
  const [done, setDone] = useState(false);
  // Read again whenever a dialog closes: the Voice tab is where dictation is switched on.
  const dialogOpen = useStore(page.store, (s) => s.overlay !== null);

  useEffect(() => {
    if (dialogOpen) return;
    let open = true;
    api.voiceGetEnabled().then(
      (enabled) => open && setDone(Boolean(enabled)),
      () => open && setDone(true),
    );
    return () => {
      open = false;
    };
  }, [dialogOpen]);

  return (
    <button type="button" className={done ? "quick-action quick-action--done" : "quick-action"} data-action="voice"
      title="Hold a hotkey and talk into any agent" onClick={() => root?.openDialog({ kind: "settings", tab: "voice" })}>
      <span className="quick-action-check" aria-hidden="true">{done ? "✓" : "○"}</span>
      <span>{done ? "Voice dictation on" : "Set up voice dictation"}</span>
    </button>
  );
}

export function QuickActions() {
  const hidden = useHidden();
  if (hidden) return null;
  return (
    <div className="sidebar-quick-actions" aria-label="Quick actions">
      <LiveStatusAction />
      <ReviewAction />
      <VoiceAction />
    </div>
  );
}
