// The pane context menu's items, built from the pane and what the terminal holds.
import { kAgentKinds } from "../../model/agentKinds";
import type { ContextMenuItem } from "../../model/controller";
import type { WorkspaceController } from "../../model/controller";
import { focusedTab, type WorkspaceModel } from "../../model/records";
import { tabOfPane } from "../../model/tabOps";
import { leafIds } from "../../shared/layoutTree";
import { copyText, paneCurrentLine, paneSelection, paneSelectionUrl } from "../../model/paneRegistry";
import { showPanePill } from "../../flows/imageStaging";
import { spawnAgentInWorkspace, splitPane } from "../../flows/spawn";
import { openPath, writeClipboardText } from "../../api/shellOps";
import { promptPreview } from "../../model/queueLogic";
import { queueCurrentLine } from "../../flows/queueActions";
import * as api from "../../api";
import { fireAndForget } from "../../api/errors";

function spawnItems(c: WorkspaceController, ws: WorkspaceModel, prefix: string): ContextMenuItem[] {
  return kAgentKinds.map((k) => ({
    label: `${prefix}${k.label}`,
    onClick: () => fireAndForget(spawnAgentInWorkspace(c, ws.id, { kind: k.kind }), "starting an agent"),
  }));
}

export function paneMenuItems(c: WorkspaceController, ws: WorkspaceModel, paneId: string | null): ContextMenuItem[] {
  const pane = paneId ? ws.panes.find((p) => p.id === paneId) : undefined;
  if (!pane) return spawnItems(c, ws, "Spawn Agent — ");
  const copy = (text: string) => copyText(text).catch(() => showPanePill(pane.id, "copy failed", true));
  const selection = paneSelection(pane.id);
  const url = paneSelectionUrl(pane.id);
  const items: ContextMenuItem[] = [
    { label: "Copy", disabled: !selection, onClick: () => copy(selection) },
    { label: "Copy URL", disabled: !url, onClick: () => url && copy(url) },
    { divider: true },
  ];
  const queued = c.state.queueItems.filter((q) => q.status === "queued");
  if (paneCurrentLine(pane.id).trim()) {
    items.push({ label: "Send to Prompt Queue", onClick: () => void queueCurrentLine(c, pane.id) });
    items.push({ divider: true });
  } else if (queued.length > 0) {
    items.push({
      label: `Insert from Prompt Queue (${queued.length})`,
      submenu: [...queued].reverse().map((q) => ({ label: promptPreview(q.text), onClick: () => c.submitPrompt(pane.id, q.text) })),
    });
    items.push({ divider: true });
  }
  items.push(...spawnItems(c, ws, "Spawn New Agent — "), { divider: true });
  items.push(
    { label: "Split Right", shortcut: "⌃⇧D", onClick: () => fireAndForget(splitPane(c, ws.id, "horizontal"), "splitting the pane") },
    { label: "Split Down", shortcut: "⌃⇧⌥D", onClick: () => fireAndForget(splitPane(c, ws.id, "vertical"), "splitting the pane") },
  );
  const tab = tabOfPane(ws, pane.id);
  const others = tab ? leafIds(tab.layoutTree).filter((id) => id !== pane.id) : [];
  if (tab && others.length > 0) {
    items.push({
      label: "Swap Position With",
      submenu: others.map((id) => {
        const o = ws.panes.find((p) => p.id === id);
        return { label: o?.displayName || o?.kind || id, onClick: () => c.swapPanes(ws.id, tab.id, pane.id, id) };
      }),
    });
  }
  const zoomed = focusedTab(ws).zoomedPaneId === pane.id;
  items.push(
    { divider: true },
    { label: zoomed ? "Unzoom Pane" : "Zoom Pane", shortcut: "⌃⇧Z", onClick: () => c.zoomPane(ws.id, pane.id) },
    { label: "Close Pane", shortcut: "⌃⇧⌥K", danger: true, onClick: () => void c.requestPaneClose(pane.id) },
    { divider: true },
    { label: "Clear Terminal", onClick: () => fireAndForget(api.sendInput(pane.id, [12]), "clearing the terminal") },
  );
  if (pane.intent) items.push({ label: "Reset Intent", onClick: () => c.resetIntent(pane.id) });
  if (ws.repo_path) {
    items.push(
      { label: "Open in Terminal", onClick: () => c.openInTerminal(pane.streamId ? ws.repo_path : pane.cwd || ws.repo_path) },
      { label: "Open in Finder", onClick: () => fireAndForget(openPath(ws.repo_path), "opening the folder") },
      { label: "Copy Path", onClick: () => fireAndForget(writeClipboardText(ws.repo_path), "copying the path") },
    );
  }
  return items;
}
