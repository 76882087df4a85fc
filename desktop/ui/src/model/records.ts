// The interface's in-memory records of open workspaces and their panes.
import type { WorkspaceInfo } from "../api/records";
import type { LayoutNode } from "../shared/layoutTree";

export interface Worktree {
  path: string;
  branch: string;
}

export interface BranchPlan {
  mode: "current" | "new" | "existing";
  stem: string;
  baseRef: string;
  branch: string;
  fetch: boolean;
}

export interface WorkspaceTab {
  id: string;
  name: string;
  renamed?: boolean;
  layoutTree: LayoutNode | null;
  focusedPaneId: string | null;
  zoomedPaneId: string | null;
}

export interface PaneModel {
  id: string;
  workspaceId: string;
  kind: string;
  status: string;
  statusChangedAt?: number;
  attention?: boolean;
  displayName?: string;
  cwd?: string;
  worktree?: Worktree;
  sessionId?: string;
  spawning?: boolean;
  intent?: string;
  intentRaw?: string;
  promptHistory?: string[];
  model?: string;
  streamId?: string;
}

export interface WorkspaceModel extends WorkspaceInfo {
  accentColor: string;
  agentKind: string;
  panes: PaneModel[];
  tabs: WorkspaceTab[];
  focusedTabId: string | null;
  useWorktrees?: boolean;
  branchPlan?: BranchPlan;
  secure?: boolean;
  prReview?: boolean;
  prReviewTarget?: { repo: string; number: number };
  copilot?: { sessionId: string; partnerLogin: string; partnerWid?: string; partnerAvatar?: string; status?: string };
  observe?: { sessionId: string; ownerLogin: string; ownerWid?: string; ownerAvatar?: string };
}

export const kAccentPalette = [
  "#7fb4f0",
  "#c792ea",
  "#ffb59e",
  "#c3e88d",
  "#f4d49b",
  "#9fc4f5",
  "#f6c6d8",
  "#80cbc4",
] as const;

export function accentFor(position: number): string {
  return kAccentPalette[((position % kAccentPalette.length) + kAccentPalette.length) % kAccentPalette.length];
}

export function isSharedSession(ws: Pick<WorkspaceModel, "id" | "copilot" | "observe">): boolean {
  return Boolean(ws.copilot || ws.observe) || ws.id.startsWith("copilot:") || ws.id.startsWith("observe:");
}

let tabCounter = 0;

export function newTab(name: string): WorkspaceTab {
  tabCounter += 1;
  return { id: `tab-${Date.now()}-${tabCounter}`, name, layoutTree: null, focusedPaneId: null, zoomedPaneId: null };
}

/** The tab shown: the one named by focusedTabId, else the first. */
export function focusedTab(ws: Pick<WorkspaceModel, "tabs" | "focusedTabId">): WorkspaceTab {
  return ws.tabs.find((t) => t.id === ws.focusedTabId) ?? ws.tabs[0];
}

/** A fresh record for a workspace the store listed; its panes come from restore or creation. */
export function workspaceFromInfo(info: WorkspaceInfo, position: number): WorkspaceModel {
  const tab = newTab("1");
  return { ...info, accentColor: accentFor(position), agentKind: "claude", panes: [], tabs: [tab], focusedTabId: tab.id };
}
