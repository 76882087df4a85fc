// Turns an agent tool's lifecycle event into the notification the cockpit shows, or none.

import type { HookEvent } from "../api/records";
import type { WorkspaceModel } from "../model/records";
import type { AppNotification } from "../model/slots";

const kIntentLimit = 80;

function shortIntent(intent: string | undefined): string {
  const text = (intent ?? "").trim();
  return text.length > kIntentLimit ? `${text.slice(0, kIntentLimit - 1)}…` : text;
}

export function hookNotification(event: HookEvent, workspaces: WorkspaceModel[]): AppNotification | null {
  const workspace = workspaces.find((w) => w.panes.some((pane) => pane.id === event.pane_id));
  const pane = workspace?.panes.find((p) => p.id === event.pane_id);
  const name = pane?.displayName || "Agent";
  const agentLabel = event.agent === "claude" ? "Claude Code" : "Codex";
  const context = workspace ? `${workspace.name} · ${agentLabel}` : agentLabel;
  const intent = shortIntent(pane?.intent);
  const link = workspace && pane ? { workspaceId: workspace.id, paneId: pane.id } : {};
  const base = { category: "agent", ...link };
  switch (event.event) {
    case "SessionStart":
      return { ...base, status: "info", priority: false, text: `${name} started`, detail: context };
    case "UserPromptSubmit":
      return { ...base, status: "running", priority: false, text: `${name} is working`, detail: intent || context };
    case "Stop":
      return {
        ...base, status: "success", priority: false,
        text: intent ? `${name} finished` : `${name} finished responding`, detail: intent || context,
      };
    case "Notification":
      return { ...base, status: "info", priority: true, text: `${name} needs your attention`, ...(context ? { detail: context } : {}) };
    default:
      return null;
  }
}
