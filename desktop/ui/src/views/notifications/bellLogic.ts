// What the title-bar bell shows: the agents waiting for the user, the badge's label, and the list of
// recent notifications as the popover lists them.
import type { Notification } from "../../model/notificationStore";

export interface WaitingAgent {
  workspaceId: string;
  paneId: string;
  name: string;
  workspaceName: string;
}

interface WorkspaceLike {
  id: string;
  name: string;
  panes: { id: string; status: string; displayName?: string }[];
}

/** Every pane of every open workspace that waits for input or is blocked. */
export function waitingAgents(workspaces: readonly WorkspaceLike[]): WaitingAgent[] {
  return workspaces.flatMap((ws) =>
    ws.panes
      .filter((p) => p.status === "awaiting_input" || p.status === "blocked")
      .map((p) => ({ workspaceId: ws.id, paneId: p.id, name: p.displayName || "Agent", workspaceName: ws.name })),
  );
}

/** `checks`: the focused pull request's label ("2 in progress checks", "#4 — no checks"), or none. */
export function badgeLabel(waiting: readonly WaitingAgent[], list: readonly Notification[], checks: string | null = null): string {
  if (waiting.length === 1) return `${waiting[0].name} needs input · ${waiting[0].workspaceName}`;
  if (waiting.length > 1) return `${waiting.length} agents need input`;
  if (checks) return checks;
  const pr = list.find((n) => n.category === "pr");
  if (pr) return pr.text;
  const newest = list[0];
  if (newest) return newest.detail ? `${newest.text} — ${newest.detail}` : newest.text;
  return "No notifications";
}

/** The list without an entry that repeats the newer one just before it (same text, detail and status). */
export function withoutRepeats(list: readonly Notification[]): Notification[] {
  return list.filter((n, i) => {
    const newer = list[i - 1];
    return !newer || newer.text !== n.text || newer.detail !== n.detail || newer.status !== n.status;
  });
}

export const kShownEntries = 4;

export function ageText(time: number, now: number): string {
  const minutes = Math.floor((now - time) / 60_000);
  if (minutes < 1) return "now";
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

export function entryTooltip(n: Notification): string {
  return n.detail ? `${n.text} — ${n.detail}` : n.text;
}
