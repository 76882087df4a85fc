// The workspace state of the main window and the actions every view calls. The page holds its
// workspace list, selection, queue, process folder and open dialog here only. Each action changes
// one workspace and saves it; long flows live in their own modules and reach the state through this
// object, always reading the latest list.
import * as api from "../api";
import { fireAndForget, messageOf } from "../api/errors";
import type { QueueItemRow } from "../api/records";
import { leafIds, type PathStep } from "../shared/layoutTree";
import { IntentTracker } from "./intentTracking";
import { feedPaneLine } from "./paneRegistry";
import { windowClose } from "../api/shellOps";
import type { GraphServerConfig } from "./agentKinds";
import type { SettingsTabId } from "./appRoot";
import { focusedTab, isSharedSession, type PaneModel, type WorkspaceModel } from "./records";
import { Store } from "./store";
import * as ops from "./tabOps";
import { serializeWorkspaceState } from "./workspaceState";

export interface Notification {
  status: "info" | "running" | "success" | "failure";
  category: "agent" | "pr";
  priority: boolean;
  text: string;
  detail?: string;
  workspaceId?: string;
  paneId?: string;
}

export interface RepoMap {
  is_repo: boolean;
  worktrees: { path: string; branch: string; head: string; is_main: boolean; dirty?: number; ahead?: number; behind?: number }[];
  branches: { name: string; worktree_path: string | null }[];
}

export type Overlay =
  | { kind: "new-workspace" }
  | { kind: "spawn-layout"; workspaceId: string }
  | { kind: "rename-workspace"; workspaceId: string; name: string }
  | { kind: "confirm-close"; workspaceId: string; name: string; mode: "copilot" | "observe" | "close" }
  | { kind: "confirm-close-tab"; workspaceId: string; tabId: string; tabName: string; agentCount: number }
  | { kind: "close-pane-branch"; paneId: string; agentName: string; branch: string; unmerged: number }
  | { kind: "queue-capture" }
  | { kind: "settings"; tab?: SettingsTabId }
  | { kind: "pr-hub"; view: "prs" | "queue"; pr?: string }
  | { kind: "confirm-signout" }
  | { kind: "own-stats" }
  | { kind: "send-task"; handle: string; windowId: string; avatar: string }
  | { kind: "friend-stats"; friendId: string };

export interface ContextMenuItem {
  label?: string;
  onClick?: () => void;
  shortcut?: string;
  danger?: boolean;
  disabled?: boolean;
  divider?: boolean;
  submenu?: ContextMenuItem[];
}

export interface MenuState {
  x: number;
  y: number;
  items: ContextMenuItem[];
}

export interface WorkspacesState {
  workspaces: WorkspaceModel[];
  selectedId: string | null;
  repoMaps: Record<string, RepoMap>;
  queueItems: QueueItemRow[];
  overlay: Overlay | null;
  menu: MenuState | null;
  /** Tabs whose typed input goes to every pane; lives only for the window. */
  broadcast: ReadonlySet<string>;
  cwd: string;
  /** Whether the sidebar placed any section into the right rail. */
  rightRailHasContent: boolean;
}

export interface ControllerDeps {
  notify(n: Notification): void;
  recordActivity?(counts: { workspaces?: number; agents?: number }): void;
  focusPopout?(paneId: string): void;
  /** Opens the folder in the user's terminal app; false when there is none. */
  openInTerminal?(folder: string): Promise<boolean>;
}


export class WorkspaceController {
  readonly store = new Store<WorkspacesState>({
    workspaces: [],
    selectedId: null,
    repoMaps: {},
    queueItems: [],
    overlay: null,
    menu: null,
    broadcast: new Set(),
    cwd: "",
    rightRailHasContent: false,
  });
  /** Workspaces whose saved state was read (or that were born) in this page's life; only these are written. */
  readonly restored = new Set<string>();
  /** Workspaces whose restore has begun, so selecting one again during a slow restore starts no second one. */
  readonly restoreStarted = new Set<string>();
  /** Pop-out memory: pane id → where it came from. */
  readonly popouts = new Map<string, { workspaceId: string; tabId: string }>();
  /** Labels of the pop-out windows this window opened and has not yet seen close. */
  readonly popoutWindows = new Set<string>();
  graphConfig: GraphServerConfig | null = null;
  readonly intents = new IntentTracker({
    pane: (paneId) => this.pane(paneId),
    updatePane: (paneId, edit) => {
      const ws = this.workspaceOfPane(paneId);
      if (ws) this.update(ws.id, (w) => ops.updatePane(w, paneId, edit));
    },
    summarize: (text) => api.summarizeIntent<string | null>(text),
  });

  constructor(readonly deps: ControllerDeps) {}

  get state(): WorkspacesState {
    return this.store.get();
  }

  workspace(id: string): WorkspaceModel | undefined {
    return this.state.workspaces.find((w) => w.id === id);
  }

  workspaceOfPane(paneId: string): WorkspaceModel | undefined {
    return this.state.workspaces.find((w) => w.panes.some((p) => p.id === paneId));
  }

  pane(paneId: string): PaneModel | undefined {
    return this.workspaceOfPane(paneId)?.panes.find((p) => p.id === paneId);
  }

  selected(): WorkspaceModel | undefined {
    const s = this.state;
    return s.workspaces.find((w) => w.id === s.selectedId);
  }

  failure(text: string): void {
    this.deps.notify({ status: "failure", category: "agent", priority: true, text });
  }

  // ----- state plumbing -----

  /** Applies an edit to one workspace; saves it afterwards unless told not to. */
  update(id: string, edit: (ws: WorkspaceModel) => WorkspaceModel, save = true): void {
    this.store.set((s) => {
      let changed = false;
      const workspaces = s.workspaces.map((w) => {
        if (w.id !== id) return w;
        const next = edit(w);
        changed ||= next !== w;
        return next;
      });
      return changed ? { ...s, workspaces } : s;
    });
    if (save) this.saveWorkspaceState(id);
  }

  setOverlay(overlay: Overlay | null): void {
    this.store.set((s) => (s.overlay === overlay ? s : { ...s, overlay }));
  }

  setMenu(menu: MenuState | null): void {
    this.store.set((s) => ({ ...s, menu }));
  }

  /** The folder in the user's preferred terminal app; what fails is reported. */
  openInTerminal(folder: string): void {
    const open = this.deps.openInTerminal ?? (() => Promise.resolve(false));
    open(folder).then(
      (opened) => opened || this.failure("No terminal app found on this computer."),
      (e) => this.failure(`Couldn't open a terminal: ${messageOf(e)}`),
    );
  }

  hasOverlay(): boolean {
    return this.state.overlay !== null || this.state.menu !== null;
  }

  /** Settles when the back end has the state (or has refused it, which is logged). */
  saveWorkspaceState(id: string): Promise<void> {
    const ws = this.workspace(id);
    // A workspace whose saved state has not been read yet must not be written: that would
    // replace its stored panes with the empty record the list load made.
    if (!ws || isSharedSession(ws) || !this.restored.has(id)) return Promise.resolve();
    return api
      .saveWorkspaceState(id, serializeWorkspaceState(ws))
      .then(() => undefined, (e) => console.error("save_workspace_state failed:", messageOf(e)));
  }

  saveAll(): Promise<void> {
    return Promise.all(this.state.workspaces.map((ws) => this.saveWorkspaceState(ws.id))).then(() => undefined);
  }

  selectWorkspace(id: string | null): void {
    this.store.set((s) => (s.selectedId === id ? s : { ...s, selectedId: id }));
  }

  // ----- layout actions -----

  resizeSplit(wsId: string, tabId: string, path: PathStep[], ratio: number): void {
    this.update(wsId, (w) => ops.resizeSplit(w, tabId, path, ratio));
  }

  swapPanes(wsId: string, tabId: string, a: string, b: string): void {
    if (a === b) return;
    this.update(wsId, (w) => ops.swapPanes(w, tabId, a, b));
  }

  evenOut(wsId: string, tabId: string): void {
    this.update(wsId, (w) => ops.evenOut(w, tabId));
  }

  zoomPane(wsId: string, paneId: string | null): void {
    if (!paneId) return;
    this.update(wsId, (w) => ops.zoomPane(w, paneId));
  }

  focusPane(wsId: string, paneId: string): void {
    const ws = this.workspace(wsId);
    const pane = ws?.panes.find((p) => p.id === paneId);
    if (!ws || !pane) return;
    if (pane.status === "awaiting_input") {
      this.update(wsId, (w) => ops.updatePane(w, paneId, (p) => ({ ...p, status: "idle", statusChangedAt: Date.now() })), false);
      fireAndForget(api.ackPaneAttention(paneId), "ack_pane_attention");
    }
    if (!ops.tabOfPane(ws, paneId)) {
      this.deps.focusPopout?.(paneId);
      return;
    }
    this.update(wsId, (w) => ops.focusPaneIn(w, paneId));
  }

  /** Opening a pane from elsewhere (attention list, sidebar): select its workspace, then focus it. */
  openPane(wsId: string, paneId: string): void {
    this.selectWorkspace(wsId);
    this.focusPane(wsId, paneId);
  }

  switchTab(wsId: string, tabId: string): void {
    this.update(wsId, (w) => ops.switchTab(w, tabId));
  }

  addTab(wsId: string): void {
    this.update(wsId, ops.addTab);
  }

  renameTab(wsId: string, tabId: string, text: string): void {
    this.update(wsId, (w) => ops.renameTab(w, tabId, text));
  }

  toggleBroadcast(tabId: string): void {
    this.store.set((s) => {
      const broadcast = new Set(s.broadcast);
      if (!broadcast.delete(tabId)) broadcast.add(tabId);
      return { ...s, broadcast };
    });
  }

  requestCloseTab(wsId: string, tabId: string): void {
    const tab = this.workspace(wsId)?.tabs.find((t) => t.id === tabId);
    if (!tab) return;
    const count = leafIds(tab.layoutTree).length;
    if (count > 0) this.setOverlay({ kind: "confirm-close-tab", workspaceId: wsId, tabId, tabName: tab.name, agentCount: count });
    else void this.closeTab(wsId, tabId);
  }

  async closeTab(wsId: string, tabId: string): Promise<void> {
    const ws = this.workspace(wsId);
    const tab = ws?.tabs.find((t) => t.id === tabId);
    if (!ws || !tab) return;
    const ids = leafIds(tab.layoutTree);
    const worktrees = ws.panes.filter((p) => ids.includes(p.id) && p.worktree).map((p) => p.worktree!);
    for (const id of ids) await api.closePane(id).catch((e) => console.error("close_pane failed:", messageOf(e)));
    this.update(wsId, (w) => ops.closeTab(w, tabId).ws);
    if (!ws.repo_path) return;
    for (const wt of worktrees) {
      fireAndForget(this.removeWorktreeOnClose(ws.repo_path, wt), "removing the worktree of the closed tab");
    }
  }

  async requestPaneClose(paneId: string): Promise<void> {
    const ws = this.workspaceOfPane(paneId);
    const pane = ws?.panes.find((p) => p.id === paneId);
    if (!ws || !pane) return;
    if (ws.repo_path && pane.worktree?.branch) {
      // A count that cannot be had is unknown: close the pane but keep the branch.
      const unmerged = await api.branchUnmergedCount(ws.repo_path, pane.worktree.branch).then(Number, () => null);
      if (unmerged === null) {
        this.dismissPane(paneId, false);
        return;
      }
      if (unmerged > 0) {
        this.setOverlay({
          kind: "close-pane-branch",
          paneId,
          agentName: pane.displayName || "agent",
          branch: pane.worktree.branch,
          unmerged,
        });
        return;
      }
    }
    this.dismissPane(paneId);
  }

  /** Closes a pane for good; `deleteBranch` is the user's answer when they were asked. */
  dismissPane(paneId: string, deleteBranch?: boolean): void {
    const ws = this.workspaceOfPane(paneId);
    const pane = ws?.panes.find((p) => p.id === paneId);
    if (!ws || !pane) return;
    fireAndForget(api.closePane(paneId), "close_pane");
    this.popouts.delete(paneId);
    this.update(ws.id, (w) => ops.withoutPane(w, paneId));
    if (!ws.repo_path || !pane.worktree) return;
    const removal =
      deleteBranch === undefined
        ? this.removeWorktreeOnClose(ws.repo_path, pane.worktree)
        : api.removeWorktree(ws.repo_path, pane.worktree.path, pane.worktree.branch, deleteBranch);
    fireAndForget(removal, "removing the worktree of the closed pane");
  }

  async removeWorktreeOnClose(repoPath: string, wt: { path: string; branch: string }): Promise<void> {
    let del = localStorage.getItem("quorvane:worktrees-delete-branch") !== "false" && Boolean(wt.branch);
    // Only a count of 0 lets the branch go; a failed count keeps it.
    if (del && (await api.branchUnmergedCount(repoPath, wt.branch).then(Number, () => null)) !== 0) del = false;
    await api.removeWorktree(repoPath, wt.path, wt.branch, del);
  }

  submitPrompt(paneId: string, text: string): void {
    const paste = `\x1b[200~${text}\x1b[201~`;
    fireAndForget(api.sendInput(paneId, new TextEncoder().encode(paste)), "send_input");
    feedPaneLine(paneId, paste);
  }

  /** Takes a submitted prompt line into the pane's intent, its model or its prompt history. */
  captureIntent(paneId: string, line: string): void {
    if (!this.workspaceOfPane(paneId)) return;
    this.intents.capture(paneId, line);
  }

  resetIntent(paneId: string): void {
    this.intents.reset(paneId);
  }

  /** Told every status applied to a pane, also an unchanged one (the review-summary capture). */
  readonly paneStatusListeners = new Set<(paneId: string, status: string) => void>();

  applyPaneStatus(paneId: string, status: string): void {
    this.paneStatusListeners.forEach((listener) => listener(paneId, status));
    const ws = this.workspaceOfPane(paneId);
    if (!ws) return;
    this.update(
      ws.id,
      (w) => ops.updatePane(w, paneId, (p) => (p.status === status ? p : { ...p, status, statusChangedAt: Date.now() })),
      false,
    );
  }

  // ----- workspaces -----

  renameWorkspace(wsId: string, name: string): void {
    this.setOverlay(null);
    const ws = this.workspace(wsId);
    if (ws && !isSharedSession(ws)) fireAndForget(api.renameWorkspace(wsId, name), "rename_workspace");
    this.update(wsId, (w) => ({ ...w, name }));
  }

  /** Tells a shared session's partner that the user ended it; set by the collaboration wiring. */
  endSharedSession: ((ws: WorkspaceModel) => void) | null = null;

  requestCloseWorkspace(wsId: string): void {
    const ws = this.workspace(wsId);
    if (!ws) return;
    const mode = ws.copilot ? "copilot" : ws.observe ? "observe" : "close";
    this.setOverlay({ kind: "confirm-close", workspaceId: wsId, name: ws.name, mode });
  }

  /** The close the user confirmed: a shared session ends for the partner too. */
  confirmCloseWorkspace(wsId: string): void {
    const ws = this.workspace(wsId);
    if (ws && isSharedSession(ws)) this.endSharedSession?.(ws);
    this.closeWorkspace(wsId);
  }

  closeWorkspace(wsId: string): void {
    const ws = this.workspace(wsId);
    if (!ws) return;
    this.store.set((s) => {
      const workspaces = s.workspaces.filter((w) => w.id !== wsId);
      const selectedId = s.selectedId === wsId ? (workspaces[0]?.id ?? null) : s.selectedId;
      return { ...s, workspaces, selectedId };
    });
    for (const p of ws.panes) {
      this.popouts.delete(p.id);
      this.popoutWindows.delete(`pane-${p.id}`);
      fireAndForget(windowClose(`pane-${p.id}`), "closing the pop-out window");
    }
    if (!isSharedSession(ws)) fireAndForget(api.deleteWorkspaceCmd(wsId), "delete_workspace");
    // A shared workspace has no store row whose deletion would end its agents: its own panes are closed
    // one by one, so none keeps running unseen. Panes of the partner's stream have nothing here to close.
    else for (const p of ws.panes) if (!p.streamId) fireAndForget(api.closePane(p.id), "close_pane");
    if (!ws.repo_path) return;
    for (const p of ws.panes) {
      if (!p.worktree) continue;
      this.removeWorktreeOnClose(ws.repo_path, p.worktree).catch((e) =>
        console.error("failed to remove worktree for deleted workspace", e),
      );
    }
  }

  /** Reorders in display order (review workspaces first); the new list order goes to the store. */
  moveWorkspace(from: number, to: number): void {
    const shown = displayOrder(this.state.workspaces);
    if (from === to || !shown[from] || !shown[to]) return;
    const moved = shown[from];
    const target = shown[to];
    const rest = this.state.workspaces.filter((w) => w.id !== moved.id);
    const at = rest.findIndex((w) => w.id === target.id);
    rest.splice(to > from ? at + 1 : at, 0, moved);
    this.store.set((s) => ({ ...s, workspaces: rest }));
    // Shared sessions have no place in the stored order.
    fireAndForget(api.reorderWorkspaces(rest.filter((w) => !isSharedSession(w)).map((w) => w.id)), "reorder_workspaces");
  }

  /** The tab and focused pane keyboard shortcuts and menus act on. */
  current(): { ws: WorkspaceModel; tabId: string; paneId: string | null } | null {
    const ws = this.selected();
    if (!ws) return null;
    const tab = focusedTab(ws);
    return { ws, tabId: tab.id, paneId: tab.focusedPaneId };
  }
}

export function displayOrder(list: readonly WorkspaceModel[]): WorkspaceModel[] {
  return [...list.filter((w) => w.prReview), ...list.filter((w) => !w.prReview)];
}
