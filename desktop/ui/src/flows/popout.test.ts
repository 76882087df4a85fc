import { beforeEach, describe, expect, it } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../testing/fakePageLibrary";
import { gridLayout, leaf, leafIds } from "../shared/layoutTree";
import { WorkspaceController, type Notification } from "../model/controller";
import { pane, tab, workspace } from "../model/testModels";
import { startWorkspaces } from "./startup";
import { bringBack, foldBack, popOut, popoutTitle, popoutUrl } from "./popout";

let ipc: FakePageLibrary;
let notes: Notification[];
let c: WorkspaceController;

beforeEach(() => {
  ipc = installFakePageLibrary();
  notes = [];
  c = new WorkspaceController({ notify: (n) => notes.push(n) });
  c.restored.add("w1");
  ipc.answer("save_workspace_state", () => null).answer("plugin:window|create", () => null).answer("plugin:window|close", () => null);
  ipc.answer("plugin:window|set_focus", () => null);
  c.store.set((s) => ({
    ...s,
    workspaces: [
      workspace({
        panes: [pane("a", { displayName: "Nova" }), pane("b")],
        tabs: [tab("t1", gridLayout(["a", "b"], 1, 2), { focusedPaneId: "a", zoomedPaneId: "a" }), tab("t2", null)],
        focusedTabId: "t1",
      }),
    ],
  }));
});

describe("pop-out windows", () => {
  it("builds the window address and title", () => {
    expect(popoutUrl({ paneId: "p 1", workspaceId: "w", name: "", kind: "claude", accent: "#7fb4f0" })).toBe(
      "index.html?pane=p+1&workspaceId=w&name=&kind=claude&accent=%237fb4f0",
    );
    expect(popoutTitle("Nova", "claude")).toBe("Nova — claude");
    expect(popoutTitle(undefined, "pi")).toBe("pi");
  });

  it("pops a pane out of its tab, moving focus and dropping the zoom; popping again only focuses", async () => {
    await popOut(c, "w1", "a");
    const ws = c.workspace("w1")!;
    expect(ws.tabs[0]).toMatchObject({ layoutTree: leaf("b"), focusedPaneId: "b", zoomedPaneId: null });
    expect(ws.panes.map((p) => p.id)).toEqual(["a", "b"]);
    expect(ipc.calls("plugin:window|create")[0].args).toMatchObject({ label: "pane-a", title: "Nova — claude", width: 560, height: 720 });
    expect(JSON.parse(ipc.calls("save_workspace_state")[0].args!.stateJson as string).tabs[0].layoutTree).toEqual(leaf("b"));
    c.update("w1", (w) => ({ ...w, tabs: w.tabs.map((t) => (t.id === "t1" ? { ...t, layoutTree: leaf("b") } : t)) }), false);
    await popOut(c, "w1", "b");
    await popOut(c, "w1", "b");
    expect(ipc.calls("plugin:window|create")).toHaveLength(2);
    expect(ipc.calls("plugin:window|set_focus").map((x) => x.args)).toEqual([{ label: "pane-b" }]);
  });

  it("folds back on the event into the remembered tab, or the current one when that tab was closed", async () => {
    const stop = startWorkspaces(c);
    await popOut(c, "w1", "a");
    c.switchTab("w1", "t2");
    ipc.emit("pane-popout-closed", { action: "return", paneId: "a", workspaceId: "w1" });
    let ws = c.workspace("w1")!;
    expect(ws.focusedTabId).toBe("t1");
    expect(leafIds(ws.tabs[0].layoutTree)).toEqual(["b", "a"]);
    expect(ws.tabs[0]).toMatchObject({ focusedPaneId: "a", zoomedPaneId: null });
    await popOut(c, "w1", "a");
    await c.closeTab("w1", "t1");
    foldBack(c, "w1", "a");
    ws = c.workspace("w1")!;
    expect(ws.tabs.map((t) => [t.id, leafIds(t.layoutTree)])).toEqual([["t2", ["a"]]]);
    stop();
  });

  it("a failed window creation notifies and folds the pane back at once", async () => {
    ipc.answer("plugin:window|create", () => {
      throw new Error("no display");
    });
    await popOut(c, "w1", "a");
    expect(notes.map((n) => n.text)).toEqual(["Couldn't pop out Nova into its own window"]);
    expect(leafIds(c.workspace("w1")!.tabs[0].layoutTree)).toEqual(["b", "a"]);
  });

  it("bring back closes an open window, and without one folds back directly", async () => {
    await popOut(c, "w1", "a");
    bringBack(c, "a");
    expect(ipc.calls("plugin:window|close").map((x) => x.args)).toEqual([{ label: "pane-a" }]);
    expect(leafIds(c.workspace("w1")!.tabs[0].layoutTree)).toEqual(["b"]);
    ipc.emit("pane-popout-closed", { action: "return", paneId: "a", workspaceId: "w1" });
    foldBack(c, "w1", "a");
    c.update("w1", (w) => ({ ...w, tabs: w.tabs.map((t) => (t.id === "t1" ? { ...t, layoutTree: leaf("b") } : t)) }), false);
    bringBack(c, "a");
    expect(leafIds(c.workspace("w1")!.tabs[0].layoutTree)).toEqual(["b", "a"]);
  });
});
