// Moving a live pane into a window of its own and folding it back into its workspace.
import { windowClose, windowCreate, windowSetFocus } from "../api/shellOps";
import { focusedTab } from "../model/records";
import type { WorkspaceController } from "../model/controller";
import { tabOfPane, tabWithPane, tabWithout } from "../model/tabOps";
import { fireAndForget } from "../api/errors";

export const popoutLabel = (paneId: string) => `pane-${paneId}`;

export function popoutUrl(p: { paneId: string; workspaceId: string; name: string; kind: string; accent: string }): string {
  const q = new URLSearchParams([
    ["pane", p.paneId],
    ["workspaceId", p.workspaceId],
    ["name", p.name],
    ["kind", p.kind],
    ["accent", p.accent],
  ]);
  return `index.html?${q.toString()}`;
}

export function popoutTitle(name: string | undefined, kind: string): string {
  return name ? `${name} — ${kind}` : kind;
}

export async function popOut(c: WorkspaceController, wsId: string, paneId: string): Promise<void> {
  const ws = c.workspace(wsId);
  const pane = ws?.panes.find((p) => p.id === paneId);
  if (!ws || !pane) return;
  const label = popoutLabel(paneId);
  if (c.popoutWindows.has(label)) {
    fireAndForget(windowSetFocus(label), "focusing the pop-out window");
    return;
  }
  const tab = tabOfPane(ws, paneId);
  if (!tab) return;
  c.popouts.set(paneId, { workspaceId: wsId, tabId: tab.id });
  c.update(wsId, (w) => ({ ...w, tabs: w.tabs.map((t) => (t.id === tab.id ? tabWithout(t, paneId) : t)) }));
  try {
    await windowCreate(
      label,
      popoutUrl({ paneId, workspaceId: wsId, name: pane.displayName ?? "", kind: pane.kind, accent: ws.accentColor }),
      popoutTitle(pane.displayName, pane.kind),
      560,
      720,
    );
    c.popoutWindows.add(label);
  } catch (e) {
    console.error("popout window creation failed", e);
    c.failure(`Couldn't pop out ${pane.displayName || pane.kind} into its own window`);
    c.popouts.delete(paneId);
    foldBack(c, wsId, paneId);
  }
}

export function foldBack(c: WorkspaceController, wsId: string, paneId: string): void {
  c.popoutWindows.delete(popoutLabel(paneId));
  const ws = c.workspace(wsId);
  if (!ws || !ws.panes.some((p) => p.id === paneId) || tabOfPane(ws, paneId)) return;
  const remembered = c.popouts.get(paneId);
  const target = ws.tabs.find((t) => t.id === remembered?.tabId) ?? focusedTab(ws);
  c.popouts.delete(paneId);
  c.update(wsId, (w) => ({
    ...w,
    focusedTabId: target.id,
    tabs: w.tabs.map((t) => (t.id === target.id ? tabWithPane(t, paneId, "horizontal") : t)),
  }));
  c.selectWorkspace(wsId);
}

export function bringBack(c: WorkspaceController, paneId: string): void {
  const label = popoutLabel(paneId);
  if (c.popoutWindows.has(label)) {
    fireAndForget(windowClose(label), "closing the pop-out window");
    return;
  }
  const ws = c.workspaceOfPane(paneId);
  if (ws) foldBack(c, ws.id, paneId);
}

export function focusPopout(paneId: string): void {
  fireAndForget(windowSetFocus(popoutLabel(paneId)), "focusing the pop-out window");
}
