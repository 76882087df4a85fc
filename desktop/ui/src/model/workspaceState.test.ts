import { describe, expect, it } from "vitest";
import { gridLayout, leaf } from "../shared/layoutTree";
import { parseWorkspaceState, serializeWorkspaceState } from "./workspaceState";
import { pane, tab, workspace } from "./testModels";

describe("saved workspace state", () => {
  it("writes the keys in order, leaves unset keys out and saves each pane with its own kind's launch line", () => {
    const ws = workspace({
      panes: [
        pane("a", { cwd: "/repo/proj", sessionId: "s-1", intent: "fix" }),
        pane("b", { kind: "codex", worktree: { path: "/wt/b", branch: "quorvane/b" } }),
      ],
      tabs: [tab("t1", gridLayout(["a", "b"], 1, 2), { focusedPaneId: "a" })],
    });
    const text = serializeWorkspaceState(ws);
    expect(text).not.toMatch(/\s/);
    const obj = JSON.parse(text);
    expect(Object.keys(obj)).toEqual(["agentKind", "useWorktrees", "secure", "prReview", "tabs", "focusedTabId", "panes"]);
    expect(obj.panes).toEqual([
      { id: "a", cmd: "claude", args: ["--dangerously-skip-permissions"], cwd: "/repo/proj", sessionId: "s-1", intent: "fix" },
      { id: "b", cmd: "codex", args: ["--yolo"], worktree: { path: "/wt/b", branch: "quorvane/b" } },
    ]);
    expect(obj.tabs[0]).toEqual({
      id: "t1",
      name: "t1",
      layoutTree: gridLayout(["a", "b"], 1, 2),
      focusedPaneId: "a",
      zoomedPaneId: null,
    });
  });

  it("reads back what it wrote", () => {
    const ws = workspace({
      agentKind: "pi",
      useWorktrees: true,
      secure: true,
      branchPlan: { mode: "new", stem: "quorvane/x", baseRef: "origin/main", branch: "", fetch: true },
      panes: [pane("a", { kind: "pi", promptHistory: ["one"] })],
      tabs: [tab("t1", leaf("a"), { renamed: true, focusedPaneId: "a" })],
    });
    const parsed = parseWorkspaceState(serializeWorkspaceState(ws));
    expect(parsed.ok).toBe(true);
    if (!parsed.ok) return;
    expect(parsed.skipped).toEqual([]);
    expect(parsed.state).toMatchObject({
      agentKind: "pi",
      useWorktrees: true,
      secure: true,
      branchPlan: ws.branchPlan,
      focusedTabId: "t1",
      panes: [{ id: "a", cmd: "pi", args: [], promptHistory: ["one"] }],
      tabs: [{ id: "t1", renamed: true, layoutTree: leaf("a") }],
    });
  });

  it.each([
    ["not JSON", "{oops", "the saved state is not valid JSON"],
    ["not an object", "[1,2]", "the saved state is not a JSON object"],
  ])("refuses text that is %s", (_label, text, reason) => {
    expect(parseWorkspaceState(text)).toEqual({ ok: false, reason });
  });

  it("fills defaults for an empty object", () => {
    const parsed = parseWorkspaceState("{}");
    expect(parsed).toEqual({
      ok: true,
      skipped: [],
      state: {
        agentKind: "claude",
        useWorktrees: false,
        branchPlan: undefined,
        secure: false,
        prReview: false,
        prReviewTarget: undefined,
        tabs: [],
        focusedTabId: null,
        panes: [],
      },
    });
  });

  it("reads the older single-layout form as one tab named 1", () => {
    const parsed = parseWorkspaceState(
      JSON.stringify({ layoutTree: { type: "leaf", paneId: "a" }, focusedPaneId: "a", panes: [{ id: "a", cmd: "claude" }] }),
    );
    expect(parsed.ok && parsed.state.tabs).toEqual([
      { id: "tab-legacy", name: "1", layoutTree: leaf("a"), focusedPaneId: "a", zoomedPaneId: null },
    ]);
  });

  it("drops unreadable panes and tabs, naming each, and keeps the rest", () => {
    const parsed = parseWorkspaceState(
      JSON.stringify({
        panes: [{ id: "a", cmd: "claude", args: ["x", 3] }, { id: 7 }, "junk", { id: "c", cmd: "" }],
        tabs: [{ id: "t1", layoutTree: { type: "split" } }, null],
      }),
    );
    expect(parsed.ok).toBe(true);
    if (!parsed.ok) return;
    expect(parsed.state.panes.map((p) => [p.id, p.args])).toEqual([["a", ["x"]]]);
    expect(parsed.state.tabs).toEqual([{ id: "t1", name: "", layoutTree: null, focusedPaneId: null, zoomedPaneId: null, renamed: undefined }]);
    expect(parsed.skipped).toEqual([
      "pane 2: unreadable entry",
      "pane 3: unreadable entry",
      "pane 4: unreadable entry",
      "tab 2: unreadable entry",
    ]);
  });
});
