// Small builders for workspace records in tests.
import type { LayoutNode } from "../shared/layoutTree";
import type { PaneModel, WorkspaceModel, WorkspaceTab } from "./records";

export function pane(id: string, extra: Partial<PaneModel> = {}): PaneModel {
  return { id, workspaceId: "w1", kind: "claude", status: "idle", displayName: id.toUpperCase(), ...extra };
}

export function tab(id: string, layoutTree: LayoutNode | null, extra: Partial<WorkspaceTab> = {}): WorkspaceTab {
  return { id, name: id, layoutTree, focusedPaneId: null, zoomedPaneId: null, ...extra };
}

export function workspace(extra: Partial<WorkspaceModel> = {}): WorkspaceModel {
  return {
    id: "w1",
    name: "proj",
    repo_path: "/repo/proj",
    branch: "main",
    created_at: 1,
    accentColor: "#7fb4f0",
    agentKind: "claude",
    panes: [],
    tabs: [tab("t1", null)],
    focusedTabId: "t1",
    ...extra,
  };
}
