// Pure edits of a workspace's tabs and panes; the controller applies them and saves.
import {
  containsLeaf,
  evenSplits,
  firstLeaf,
  leaf,
  leafIds,
  removeLeaf,
  setRatioAt,
  splitLeaf,
  swapLeaves,
  type PathStep,
  type SplitDir,
} from "../shared/layoutTree";
import { focusedTab, newTab, type PaneModel, type WorkspaceModel, type WorkspaceTab } from "./records";

export function tabOfPane(ws: WorkspaceModel, paneId: string): WorkspaceTab | undefined {
  return ws.tabs.find((t) => containsLeaf(t.layoutTree, paneId));
}

function mapTab(ws: WorkspaceModel, tabId: string, edit: (t: WorkspaceTab) => WorkspaceTab): WorkspaceModel {
  return { ...ws, tabs: ws.tabs.map((t) => (t.id === tabId ? edit(t) : t)) };
}

/** The tab without the pane's leaf; its focus moves to the first remaining leaf and a zoom on it is dropped. */
export function tabWithout(tab: WorkspaceTab, paneId: string): WorkspaceTab {
  if (!containsLeaf(tab.layoutTree, paneId)) return tab;
  const layoutTree = removeLeaf(tab.layoutTree, paneId);
  return {
    ...tab,
    layoutTree,
    focusedPaneId: tab.focusedPaneId === paneId ? firstLeaf(layoutTree) : tab.focusedPaneId,
    zoomedPaneId: tab.zoomedPaneId === paneId ? null : tab.zoomedPaneId,
  };
}

export function withoutPaneInTabs(ws: WorkspaceModel, paneId: string): WorkspaceModel {
  return { ...ws, tabs: ws.tabs.map((t) => tabWithout(t, paneId)) };
}

export function withoutPane(ws: WorkspaceModel, paneId: string): WorkspaceModel {
  return { ...withoutPaneInTabs(ws, paneId), panes: ws.panes.filter((p) => p.id !== paneId) };
}

/** Puts a pane next to the tab's focused pane (else its first leaf), or as the only leaf of an empty tab. */
export function tabWithPane(tab: WorkspaceTab, paneId: string, dir: SplitDir): WorkspaceTab {
  let tree = tab.layoutTree;
  if (!tree) tree = leaf(paneId);
  else {
    const anchor = tab.focusedPaneId && containsLeaf(tree, tab.focusedPaneId) ? tab.focusedPaneId : firstLeaf(tree)!;
    tree = splitLeaf(tree, anchor, dir, paneId);
    if (!containsLeaf(tree, paneId)) tree = splitLeaf(tree, firstLeaf(tree)!, dir, paneId);
  }
  return { ...tab, layoutTree: tree, focusedPaneId: paneId, zoomedPaneId: null };
}

export function placeInFocusedTab(ws: WorkspaceModel, paneId: string, dir: SplitDir): WorkspaceModel {
  const tab = focusedTab(ws);
  return mapTab(ws, tab.id, (t) => tabWithPane(t, paneId, dir));
}

export function updatePane(ws: WorkspaceModel, paneId: string, edit: (p: PaneModel) => PaneModel): WorkspaceModel {
  return { ...ws, panes: ws.panes.map((p) => (p.id === paneId ? edit(p) : p)) };
}

export const resizeSplit = (ws: WorkspaceModel, tabId: string, path: PathStep[], ratio: number) =>
  mapTab(ws, tabId, (t) => ({ ...t, layoutTree: setRatioAt(t.layoutTree, path, ratio) }));

export const swapPanes = (ws: WorkspaceModel, tabId: string, a: string, b: string) =>
  a === b ? ws : mapTab(ws, tabId, (t) => ({ ...t, layoutTree: swapLeaves(t.layoutTree, a, b) }));

export const evenOut = (ws: WorkspaceModel, tabId: string) =>
  mapTab(ws, tabId, (t) => ({ ...t, layoutTree: evenSplits(t.layoutTree) }));

export function zoomPane(ws: WorkspaceModel, paneId: string | null): WorkspaceModel {
  if (!paneId) return ws;
  const tab = focusedTab(ws);
  return mapTab(ws, tab.id, (t) => ({ ...t, zoomedPaneId: t.zoomedPaneId === paneId ? null : paneId }));
}

/** Focuses a laid-out pane in its tab (making that tab current); a popped-out pane is left to the caller. */
export function focusPaneIn(ws: WorkspaceModel, paneId: string): WorkspaceModel {
  const tab = tabOfPane(ws, paneId) ?? focusedTab(ws);
  return { ...mapTab(ws, tab.id, (t) => ({ ...t, focusedPaneId: paneId })), focusedTabId: tab.id };
}

export const switchTab = (ws: WorkspaceModel, tabId: string): WorkspaceModel => ({ ...ws, focusedTabId: tabId });

export function addTab(ws: WorkspaceModel): WorkspaceModel {
  const tab = newTab(String(ws.tabs.length + 1));
  return { ...ws, tabs: [...ws.tabs, tab], focusedTabId: tab.id };
}

export const kTabNameMax = 40;

export function renameTab(ws: WorkspaceModel, tabId: string, text: string): WorkspaceModel {
  const name = text.trim().slice(0, kTabNameMax);
  const index = ws.tabs.findIndex((t) => t.id === tabId);
  if (index < 0) return ws;
  return mapTab(ws, tabId, (t) => (name ? { ...t, name, renamed: true } : { ...t, name: String(index + 1), renamed: false }));
}

/** The workspace after closing a tab and its panes; the closed pane ids are returned for the back end. */
export function closeTab(ws: WorkspaceModel, tabId: string): { ws: WorkspaceModel; closed: string[] } {
  const tab = ws.tabs.find((t) => t.id === tabId);
  if (!tab) return { ws, closed: [] };
  const closed = leafIds(tab.layoutTree);
  let tabs = ws.tabs.filter((t) => t.id !== tabId).map((t, i) => (t.renamed ? t : { ...t, name: String(i + 1) }));
  if (tabs.length === 0) tabs = [newTab("1")];
  const focusedTabId = ws.focusedTabId === tabId || !tabs.some((t) => t.id === ws.focusedTabId) ? tabs[0].id : ws.focusedTabId;
  return { ws: { ...ws, tabs, focusedTabId, panes: ws.panes.filter((p) => !closed.includes(p.id)) }, closed };
}

/** The pane at ±1 of the focused one in leaf order, wrapping; null when the tab holds fewer than 2. */
export function neighbourPane(ws: WorkspaceModel, step: 1 | -1): string | null {
  const tab = focusedTab(ws);
  const ids = leafIds(tab.layoutTree);
  if (ids.length < 2) return null;
  const i = tab.focusedPaneId ? ids.indexOf(tab.focusedPaneId) : -1;
  return ids[(((i + step) % ids.length) + ids.length) % ids.length];
}

const needsInput = (s: string | undefined) => s === "awaiting_input" || s === "blocked";

/** The next pane across all tabs, after the focused one, whose agent waits for the user. */
export function nextWaitingPane(ws: WorkspaceModel): string | null {
  const status = new Map(ws.panes.map((p) => [p.id, p.status]));
  const order = ws.tabs.flatMap((t) => leafIds(t.layoutTree));
  const waiting = order.filter((id) => needsInput(status.get(id)));
  if (waiting.length === 0) return null;
  const focused = focusedTab(ws).focusedPaneId;
  const at = focused ? order.indexOf(focused) : -1;
  if (at < 0 || !waiting.includes(focused!)) return waiting[0];
  for (let k = 1; k <= order.length; k++) {
    const id = order[(at + k) % order.length];
    if (needsInput(status.get(id))) return id;
  }
  return null;
}

export function poppedOutCount(ws: WorkspaceModel): number {
  return ws.panes.filter((p) => !p.streamId && !tabOfPane(ws, p.id)).length;
}
