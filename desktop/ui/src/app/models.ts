// The interface's in-memory records of open workspaces and their panes, held by the root. The pane grid,
// restore and creation views fill in the layout and the fields they own.

import type { AgentStatus, WorkspaceInfo } from "../api/records";

export interface PaneModel {
  id: string;
  workspaceId: string;
  kind: string;
  status?: AgentStatus;
  statusChangedAt?: number;
  attention?: boolean;
  displayName?: string;
  cwd?: string | null;
  worktree?: { path: string; branch: string | null } | null;
  sessionId?: string | null;
  spawning?: boolean;
  intent?: string;
  intentRaw?: string;
  promptHistory?: string[];
  model?: string;
  streamId?: string;
}

export interface WorkspaceTabModel {
  id: string;
  name: string;
  // The tab's layout tree, owned by the pane grid.
  layout?: unknown;
  [field: string]: unknown;
}

export interface WorkspaceModel extends WorkspaceInfo {
  accentColor: string;
  agentKind: string;
  panes: PaneModel[];
  tabs: WorkspaceTabModel[];
  focusedTabId: string;
  useWorktrees?: boolean;
  branchPlan?: unknown;
  secure?: boolean;
  prReview?: boolean;
  prReviewTarget?: { repo: string; number: number };
  copilot?: { sessionId: string; partnerLogin: string; partnerWid: string; partnerAvatar?: string; status?: string };
  observe?: { sessionId: string; ownerLogin: string; ownerWid: string; ownerAvatar?: string };
}

export type DialogState =
  | { kind: "none" }
  | { kind: "settings"; tab?: import("../views/settings/settingsGroups").SettingsTabId }
  | { kind: "confirm-signout" }
  | { kind: string; [payload: string]: unknown };

export const isSharedSession = (workspace: { id: string }) =>
  workspace.id.startsWith("copilot:") || workspace.id.startsWith("observe:");
