// The interface-only workspaces of shared sessions: watching a friend's pane, and co-piloting, where both
// sides' panes sit in one grid. They have no row in the store and are never saved or mapped to a repository
// (their ids' prefixes tell every such feature to skip them). Pure functions over the workspace records.
import { focusedTab, isSharedSession, newTab, type PaneModel, type WorkspaceModel } from "../model/records";
import { gridLayout } from "../shared/layoutTree";

/** A pane as the partner lists it: its own id and its display name, else its agent kind. */
export interface SessionPane {
  id: string;
  label: string;
}

const kObserveAccent = "#f4d49b";
const kCopilotAccent = "#9fc4f5";

const nowSeconds = () => Math.floor(Date.now() / 1000);

export const observeWorkspaceId = (sessionId: string) => "observe:" + sessionId;
export const copilotWorkspaceId = (sessionId: string) => "copilot:" + sessionId;

export function isLocalPane(pane: PaneModel): boolean {
  return !pane.streamId;
}

export function paneLabel(pane: PaneModel): string {
  return pane.displayName || pane.kind;
}

/** The own panes a co-pilot partner is told about: the local ones that have started. */
export function ownSessionPanes(ws: WorkspaceModel): SessionPane[] {
  return ws.panes.filter((p) => isLocalPane(p) && !p.spawning).map((p) => ({ id: p.id, label: paneLabel(p) }));
}

export function observeWorkspace(
  session: { sessionId: string; ownerLogin: string; ownerWid?: string; ownerAvatar?: string },
  paneLabelText: string,
): WorkspaceModel {
  const id = observeWorkspaceId(session.sessionId);
  const paneId = id + ":pane";
  const tab = { ...newTab("1"), layoutTree: { type: "leaf" as const, paneId }, focusedPaneId: paneId };
  return {
    id,
    name: "observing · " + session.ownerLogin,
    repo_path: "",
    branch: "live",
    created_at: nowSeconds(),
    accentColor: kObserveAccent,
    agentKind: "claude",
    panes: [{ id: paneId, workspaceId: id, kind: paneLabelText, displayName: paneLabelText, status: "idle", attention: false, cwd: "", streamId: session.sessionId }],
    tabs: [tab],
    focusedTabId: tab.id,
    observe: { ...session },
  };
}

export function copilotWorkspace(
  session: { sessionId: string; partnerLogin: string; partnerWid?: string; partnerAvatar?: string },
  status: "pending" | "connected",
): WorkspaceModel {
  const id = copilotWorkspaceId(session.sessionId);
  const tab = newTab("1");
  return {
    id,
    name: "co-pilot · " + session.partnerLogin,
    repo_path: "",
    branch: "shared",
    created_at: nowSeconds(),
    accentColor: kCopilotAccent,
    agentKind: "claude",
    panes: [],
    tabs: [tab],
    focusedTabId: tab.id,
    copilot: { ...session, status },
  };
}

// The partner's label is also the name: the top bar and the agent list show a pane by its display name.
export function remotePane(wsId: string, pane: SessionPane): PaneModel {
  return {
    id: wsId + ":" + pane.id, workspaceId: wsId, kind: pane.label, displayName: pane.label, status: "idle", attention: false, cwd: "",
    streamId: pane.id,
  };
}

/** Columns and rows of the co-pilot grid for n panes. */
export function copilotGrid(n: number): { cols: number; rows: number } {
  const cols = n <= 1 ? 1 : n <= 4 ? 2 : 3;
  return { cols, rows: Math.ceil(n / cols) };
}

/** The partner's panes replace the remote ones; every pane, local first, is laid out in a balanced grid. */
export function mergeCopilotPanes(ws: WorkspaceModel, panes: readonly SessionPane[]): WorkspaceModel {
  const local = ws.panes.filter(isLocalPane);
  const remote = panes.map((p) => remotePane(ws.id, p));
  const all = [...local, ...remote];
  const ids = all.map((p) => p.id);
  const { cols, rows } = copilotGrid(ids.length);
  const active = focusedTab(ws);
  const layoutTree = ids.length > 0 ? gridLayout(ids, rows, cols) : null;
  const focusedPaneId = active.focusedPaneId && ids.includes(active.focusedPaneId) ? active.focusedPaneId : (ids[0] ?? null);
  const zoomedPaneId = active.zoomedPaneId && ids.includes(active.zoomedPaneId) ? active.zoomedPaneId : null;
  return {
    ...ws,
    panes: all,
    tabs: ws.tabs.map((t) => (t.id === active.id ? { ...t, layoutTree, focusedPaneId, zoomedPaneId } : t)),
  };
}

/**
 * The pane to share or to hand a task to: in the selected workspace first, then the others in list order,
 * the first workspace with a local pane gives its active tab's focused pane when that is local, else its
 * first local pane.
 */
export function paneToShare(workspaces: readonly WorkspaceModel[], selectedId: string | null): PaneModel | null {
  const selected = workspaces.find((w) => w.id === selectedId);
  const order = selected ? [selected, ...workspaces.filter((w) => w !== selected)] : workspaces;
  for (const ws of order) {
    const local = ws.panes.filter(isLocalPane);
    if (local.length === 0) continue;
    const focusedId = focusedTab(ws)?.focusedPaneId;
    return local.find((p) => p.id === focusedId) ?? local[0];
  }
  return null;
}

/** The workspace a task's new agent starts in: the selected one unless it is shared, else the first ordinary one. */
export function ordinaryWorkspace(workspaces: readonly WorkspaceModel[], selectedId: string | null): WorkspaceModel | null {
  const ordinary = (w: WorkspaceModel) => !isSharedSession(w);
  const selected = workspaces.find((w) => w.id === selectedId);
  if (selected && ordinary(selected)) return selected;
  return workspaces.find(ordinary) ?? null;
}

/** A partner's pane list as received: only well-formed entries, each id once. */
export function parseSessionPanes(value: unknown): SessionPane[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: SessionPane[] = [];
  for (const entry of value) {
    const { id, label } = (entry ?? {}) as { id?: unknown; label?: unknown };
    if (typeof id !== "string" || id === "" || seen.has(id)) continue;
    seen.add(id);
    out.push({ id, label: typeof label === "string" ? label : "" });
  }
  return out;
}
