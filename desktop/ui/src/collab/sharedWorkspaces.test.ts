import { describe, expect, it } from "vitest";
import { pane, tab, workspace } from "../model/testModels";
import { gridLayout, leaf } from "../shared/layoutTree";
import { copilotWorkspace, mergeCopilotPanes, ordinaryWorkspace, paneToShare, parseSessionPanes } from "./sharedWorkspaces";

describe("the co-pilot grid", () => {
  const remote = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `r${i}`, label: `R${i}` }));
  it.each([
    [0, null],
    [1, { rows: 1, cols: 1 }],
    [2, { rows: 1, cols: 2 }],
    [4, { rows: 2, cols: 2 }],
    [5, { rows: 2, cols: 3 }],
    [7, { rows: 3, cols: 3 }],
  ])("%i panes", (n, grid) => {
    const local = pane("mine", { workspaceId: "copilot:s" });
    const ws = { ...copilotWorkspace({ sessionId: "s", partnerLogin: "bob" }, "connected"), panes: [local] };
    const merged = mergeCopilotPanes(ws, remote(Math.max(0, n - 1)));
    const ids = merged.panes.map((p) => p.id);
    if (n === 0) {
      expect(mergeCopilotPanes({ ...ws, panes: [] }, []).tabs[0].layoutTree).toBeNull();
      return;
    }
    expect(ids[0]).toBe("mine");
    expect(merged.tabs[0].layoutTree).toEqual(gridLayout(ids, grid!.rows, grid!.cols));
    if (n === 1) expect(merged.tabs[0].layoutTree).toEqual(leaf("mine"));
  });

  it("replaces the partner's earlier panes and keeps the focus while the pane stays", () => {
    let ws = copilotWorkspace({ sessionId: "s", partnerLogin: "bob" }, "connected");
    ws = mergeCopilotPanes(ws, [{ id: "a", label: "A" }, { id: "b", label: "B" }]);
    ws = { ...ws, tabs: [{ ...ws.tabs[0], focusedPaneId: "copilot:s:b" }] };
    const kept = mergeCopilotPanes(ws, [{ id: "b", label: "B" }, { id: "c", label: "C" }]);
    expect(kept.panes.map((p) => p.id)).toEqual(["copilot:s:b", "copilot:s:c"]);
    expect(kept.tabs[0].focusedPaneId).toBe("copilot:s:b");
    expect(mergeCopilotPanes(kept, [{ id: "d", label: "D" }]).tabs[0].focusedPaneId).toBe("copilot:s:d");
  });

  it("takes only well-formed pane entries, each once", () => {
    expect(parseSessionPanes([{ id: "a", label: "A" }, { id: "a", label: "again" }, { id: 3 }, null, { id: "b" }])).toEqual([
      { id: "a", label: "A" },
      { id: "b", label: "" },
    ]);
    expect(parseSessionPanes("panes")).toEqual([]);
  });
});

describe("the pane to share or to hand a task to", () => {
  const shared = { ...copilotWorkspace({ sessionId: "s", partnerLogin: "bob" }, "connected"), panes: [pane("copilot:s:x", { streamId: "x" })] };
  const two = workspace({ id: "w2", panes: [pane("a"), pane("b")], tabs: [tab("t1", null, { focusedPaneId: "b" })] });
  const unfocused = workspace({ id: "w3", panes: [pane("c")], tabs: [tab("t1", null, { focusedPaneId: "gone" })] });
  it.each([
    ["the focused pane of the selected workspace", [unfocused, two], "w2", "b"],
    ["the first local pane when the focus is elsewhere", [two, unfocused], "w3", "c"],
    ["the next workspace when the selected has only remote panes", [shared, unfocused], "copilot:s", "c"],
    ["none without any local pane", [shared], "copilot:s", null],
  ])("%s", (_name, list, selected, want) => {
    expect(paneToShare(list, selected)?.id ?? null).toBe(want);
  });

  it("starts a task's agent in the selected workspace unless it is shared", () => {
    expect(ordinaryWorkspace([unfocused, shared], "copilot:s")?.id).toBe("w3");
    expect(ordinaryWorkspace([unfocused, two], "w2")?.id).toBe("w2");
    expect(ordinaryWorkspace([shared], "copilot:s")).toBeNull();
  });
});
