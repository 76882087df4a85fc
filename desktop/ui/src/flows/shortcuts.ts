// The workspace half of the root's shortcuts.
import type { WorkspaceShortcut } from "../model/slots";
import type { SplitDir } from "../shared/layoutTree";
import type { WorkspaceController } from "../model/controller";
import { focusedTab } from "../model/records";
import { neighbourPane, nextWaitingPane } from "../model/tabOps";

export function handleWorkspaceShortcut(
  c: WorkspaceController,
  shortcut: WorkspaceShortcut,
  run: { split: (wsId: string, dir: SplitDir) => void },
): boolean {
  if (c.hasOverlay()) return false;
  const cur = c.current();
  if (!cur) return false;
  const { ws, tabId, paneId } = cur;
  const tab = focusedTab(ws);
  switch (shortcut) {
    case "split-right":
      run.split(ws.id, "horizontal");
      return true;
    case "split-down":
      run.split(ws.id, "vertical");
      return true;
    case "toggle-zoom":
      c.zoomPane(ws.id, tab.zoomedPaneId ?? paneId);
      return true;
    case "close-pane":
      if (paneId) void c.requestPaneClose(paneId);
      return true;
    case "new-tab":
      c.addTab(ws.id);
      return true;
    case "close-tab":
      c.requestCloseTab(ws.id, tabId);
      return true;
    case "focus-next":
    case "focus-previous": {
      const next = neighbourPane(ws, shortcut === "focus-next" ? 1 : -1);
      if (next) c.focusPane(ws.id, next);
      return true;
    }
    case "jump-waiting": {
      const next = nextWaitingPane(ws);
      if (next) c.focusPane(ws.id, next);
      return true;
    }
    default: {
      const n = Number(/^tab-(\d)$/.exec(shortcut)?.[1] ?? 0);
      const target = ws.tabs[n - 1];
      if (target) c.switchTab(ws.id, target.id);
      return true;
    }
  }
}
