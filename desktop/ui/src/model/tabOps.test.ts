import { describe, expect, it } from "vitest";
import { gridLayout, leaf, leafIds } from "../shared/layoutTree";
import {
  addTab,
  closeTab,
  focusPaneIn,
  neighbourPane,
  nextWaitingPane,
  placeInFocusedTab,
  poppedOutCount,
  renameTab,
  withoutPane,
  zoomPane,
} from "./tabOps";
import { pane, tab, workspace } from "./testModels";

const quad = () =>
  workspace({
    panes: ["a", "b", "c", "d"].map((id) => pane(id)),
    tabs: [tab("t1", gridLayout(["a", "b", "c", "d"], 2, 2), { focusedPaneId: "b", zoomedPaneId: "b" })],
  });

describe("panes in tabs", () => {
  it("closing the focused, zoomed pane moves focus to the first leaf and drops the zoom", () => {
    const ws = withoutPane(quad(), "b");
    expect(ws.panes.map((p) => p.id)).toEqual(["a", "c", "d"]);
    expect(ws.tabs[0]).toMatchObject({ focusedPaneId: "a", zoomedPaneId: null });
    expect(leafIds(ws.tabs[0].layoutTree)).toEqual(["a", "c", "d"]);
  });

  it("removing the only leaf leaves the tab empty and counts no popped-out pane", () => {
    const ws = withoutPane(workspace({ panes: [pane("a")], tabs: [tab("t1", leaf("a"), { focusedPaneId: "a" })] }), "a");
    expect(ws.tabs[0]).toMatchObject({ layoutTree: null, focusedPaneId: null });
    expect(poppedOutCount(ws)).toBe(0);
  });

  it("places a new pane next to the focused one, or alone in an empty tab, focused and unzoomed", () => {
    const ws = placeInFocusedTab(quad(), "e", "vertical");
    expect(leafIds(ws.tabs[0].layoutTree)).toEqual(["a", "b", "e", "c", "d"]);
    expect(ws.tabs[0]).toMatchObject({ focusedPaneId: "e", zoomedPaneId: null });
    const empty = placeInFocusedTab(workspace(), "x", "horizontal");
    expect(empty.tabs[0].layoutTree).toEqual(leaf("x"));
  });

  it("zoom toggles on the focused tab; focusing switches to the pane's tab", () => {
    const ws = workspace({
      panes: [pane("a"), pane("b")],
      tabs: [tab("t1", leaf("a")), tab("t2", leaf("b"))],
      focusedTabId: "t1",
    });
    const zoomed = zoomPane(ws, "a");
    expect(zoomed.tabs[0].zoomedPaneId).toBe("a");
    expect(zoomPane(zoomed, "a").tabs[0].zoomedPaneId).toBeNull();
    expect(zoomPane(ws, null)).toBe(ws);
    const focused = focusPaneIn(ws, "b");
    expect(focused.focusedTabId).toBe("t2");
    expect(focused.tabs[1].focusedPaneId).toBe("b");
  });
});

describe("tabs", () => {
  it("adds tabs named by count, renames with trimming and reverts blank names to the position", () => {
    let ws = addTab(addTab(workspace()));
    expect(ws.tabs.map((t) => t.name)).toEqual(["t1", "2", "3"]);
    expect(ws.focusedTabId).toBe(ws.tabs[2].id);
    ws = renameTab(ws, ws.tabs[1].id, "  " + "x".repeat(50) + "  ");
    expect(ws.tabs[1]).toMatchObject({ name: "x".repeat(40), renamed: true });
    ws = renameTab(ws, ws.tabs[1].id, "   ");
    expect(ws.tabs[1]).toMatchObject({ name: "2", renamed: false });
  });

  it("closing tab 1 of three unrenamed tabs leaves 1 and 2 and returns its panes", () => {
    const ws = workspace({
      panes: [pane("a"), pane("b")],
      tabs: [tab("t1", leaf("a"), { name: "1" }), tab("t2", leaf("b"), { name: "2" }), tab("t3", null, { name: "3", renamed: true })],
      focusedTabId: "t1",
    });
    const { ws: after, closed } = closeTab(ws, "t1");
    expect(closed).toEqual(["a"]);
    expect(after.tabs.map((t) => t.name)).toEqual(["1", "3"]);
    expect(after.focusedTabId).toBe("t2");
    expect(after.panes.map((p) => p.id)).toEqual(["b"]);
  });

  it("closing the last tab puts an empty tab 1 in its place", () => {
    const { ws } = closeTab(workspace(), "t1");
    expect(ws.tabs).toHaveLength(1);
    expect(ws.tabs[0]).toMatchObject({ name: "1", layoutTree: null });
    expect(ws.focusedTabId).toBe(ws.tabs[0].id);
  });
});

describe("keyboard focus moves", () => {
  it("walks the leaves of the tab with wrapping, and not with fewer than two", () => {
    expect(neighbourPane(quad(), 1)).toBe("c");
    expect(neighbourPane(quad(), -1)).toBe("a");
    const one = workspace({ tabs: [tab("t1", leaf("a"), { focusedPaneId: "a" })] });
    expect(neighbourPane(one, 1)).toBeNull();
  });

  it("finds the next waiting pane across tabs, or nothing", () => {
    const ws = workspace({
      panes: [pane("a", { status: "awaiting_input" }), pane("b"), pane("c", { status: "blocked" })],
      tabs: [tab("t1", gridLayout(["a", "b"], 1, 2), { focusedPaneId: "a" }), tab("t2", leaf("c"))],
      focusedTabId: "t1",
    });
    expect(nextWaitingPane(ws)).toBe("c");
    expect(nextWaitingPane(focusPaneIn(ws, "c"))).toBe("a");
    expect(nextWaitingPane(focusPaneIn(ws, "b"))).toBe("a");
    expect(nextWaitingPane({ ...ws, panes: ws.panes.map((p) => ({ ...p, status: "idle" })) })).toBeNull();
  });
});
