import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../testing/fakePageLibrary";
import { gridLayout, leaf, leafIds } from "../shared/layoutTree";
import { WorkspaceController, type Notification } from "../model/controller";
import { pane, tab, workspace } from "../model/testModels";
import { serializeWorkspaceState } from "../model/workspaceState";
import { peekReplay } from "../model/paneRegistry";
import { rebuildTabs, restoreArgs, restoreWorkspacePanes } from "./restore";

let ipc: FakePageLibrary;
let notes: Notification[];
let c: WorkspaceController;

beforeEach(() => {
  ipc = installFakePageLibrary();
  notes = [];
  c = new WorkspaceController({ notify: (n) => notes.push(n) });
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("restore", () => {
  it.each([
    ["claude whose session exists resumes", "claude", ["--dangerously-skip-permissions"], "s1", true, ["--dangerously-skip-permissions", "--resume", "s1"], true],
    ["claude whose session is gone starts anew under the same id", "claude", ["--dangerously-skip-permissions"], "s1", false, ["--dangerously-skip-permissions", "--session-id", "s1"], false],
    ["codex with a session resumes it", "codex", ["--yolo"], "c1", false, ["resume", "c1", "--dangerously-bypass-approvals-and-sandbox"], true],
    ["codex without one keeps its saved arguments", "codex", ["--yolo"], undefined, false, ["--yolo"], false],
    ["opencode with a session", "opencode", ["-c"], "o1", false, ["-s", "o1"], true],
  ])("%s", async (_label, cmd, args, sessionId, exists, want, resumed) => {
    ipc.answer("claude_session_exists", () => exists);
    const got = await restoreArgs(cmd, args, "/r", sessionId);
    expect(got.args).toEqual(want);
    expect(got.resumed).toBe(resumed);
  });

  function savedState() {
    const ws = workspace({
      agentKind: "codex",
      panes: [
        pane("old1", { kind: "claude", cwd: "/r", sessionId: "s1", intent: "first" }),
        pane("old2", { kind: "codex", cwd: "/gone-worktree" }),
        pane("old3", { kind: "claude", cwd: "/r" }),
        pane("old4", { kind: "retired-tool", cwd: "/r" }),
        pane("old5", { kind: "codex", cwd: "/r", sessionId: "cx" }),
      ],
      tabs: [
        tab("t1", gridLayout(["old1", "old2", "old3"], 1, 3), { focusedPaneId: "old2", zoomedPaneId: "old3" }),
        tab("t2", leaf("old4"), { name: "two", renamed: true }),
      ],
      focusedTabId: "t2",
    });
    return serializeWorkspaceState(ws);
  }

  it("starts every saved pane afresh under a new id, replays those that did not resume, and rebuilds the tabs", async () => {
    c.store.set((s) => ({ ...s, workspaces: [workspace()] }));
    ipc.answer("restore_workspace", () => savedState());
    ipc.answer("claude_session_exists", () => false);
    let n = 0;
    ipc.answer("spawn_pane", (a) => {
      if (a?.cwd === "/gone-worktree") throw new Error("working directory '/gone-worktree' is not accessible");
      n += 1;
      return { id: `new${n}`, workspace_id: "w1", kind: a?.cmd, status: "idle", rows: 24, cols: 80 };
    });
    ipc.answer("get_persisted_pane_buffer", (a) => (a?.paneId === "old1" ? [104, 105] : []));
    await restoreWorkspacePanes(c, "w1");
    const spawns = ipc.calls("spawn_pane").map((x) => x.args!);
    expect(spawns.every((s) => s.paneId === undefined && s.rows === 24 && s.cols === 80)).toBe(true);
    expect(ipc.calls("get_persisted_pane_buffer").map((x) => x.args?.paneId)).toEqual(["old1", "old3"]);
    expect(peekReplay("new1")).toEqual(Uint8Array.from([104, 105]));
    const ws = c.workspace("w1")!;
    expect(ws.agentKind).toBe("codex");
    expect(ws.panes.map((p) => [p.id, p.kind, p.intent])).toEqual([
      ["new1", "claude", "first"],
      ["new2", "claude", undefined],
      ["new3", "codex", undefined],
    ]);
    expect(ws.panes[0].sessionId).toBe("s1");
    expect(ws.tabs.map((t) => [t.id, t.name, leafIds(t.layoutTree), t.focusedPaneId, t.zoomedPaneId])).toEqual([
      ["t1", "t1", ["new1", "new3", "new2"], "new1", "new2"],
      ["t2", "two", [], null, null],
    ]);
    expect(ws.focusedTabId).toBe("t2");
    const report = notes.find((x) => x.text.startsWith("Couldn't restore everything"))!;
    expect(report.text).toBe("Couldn't restore everything in proj: 2 items skipped");
    expect(report.detail).toContain("/gone-worktree");
    expect(report.detail).toContain("retired-tool: no such agent kind");
  });

  it("runs once per workspace and never writes a saved state before it has been read", async () => {
    c.store.set((s) => ({ ...s, workspaces: [workspace()] }));
    let answer!: (t: string | null) => void;
    ipc.answer("restore_workspace", () => new Promise((r) => (answer = r)));
    ipc.answer("save_workspace_state", () => null);
    const first = restoreWorkspacePanes(c, "w1");
    void restoreWorkspacePanes(c, "w1");
    c.addTab("w1");
    c.saveAll();
    expect(ipc.calls("save_workspace_state")).toEqual([]);
    answer(null);
    await first;
    c.addTab("w1");
    expect(ipc.calls("save_workspace_state")).toHaveLength(1);
    expect(ipc.calls("restore_workspace")).toHaveLength(1);
  });

  it.each([
    ["text that is not JSON", "{not json", "Couldn't restore proj: the saved state is not valid JSON"],
    ["a JSON array", "[]", "Couldn't restore proj: the saved state is not a JSON object"],
  ])("a state of %s restores nothing and says why", async (_label, text, message) => {
    c.store.set((s) => ({ ...s, workspaces: [workspace()] }));
    ipc.answer("restore_workspace", () => text);
    await restoreWorkspacePanes(c, "w1");
    expect(notes.map((x) => x.text)).toEqual([message]);
    expect(ipc.calls("spawn_pane")).toEqual([]);
  });

  it("the older single-layout form restores as one tab named 1; shared sessions are never restored", async () => {
    c.store.set((s) => ({ ...s, workspaces: [workspace(), workspace({ id: "copilot:x" })] }));
    ipc.answer("restore_workspace", () => JSON.stringify({ layoutTree: { type: "leaf", paneId: "a" }, panes: [{ id: "a", cmd: "pi", args: [] }] }));
    ipc.answer("spawn_pane", () => ({ id: "n1", workspace_id: "w1", kind: "pi", status: "idle", rows: 24, cols: 80 }));
    ipc.answer("get_persisted_pane_buffer", () => []);
    await restoreWorkspacePanes(c, "w1");
    await restoreWorkspacePanes(c, "copilot:x");
    expect(c.workspace("w1")!.tabs).toEqual([{ id: "tab-legacy", name: "1", renamed: undefined, layoutTree: leaf("n1"), focusedPaneId: "n1", zoomedPaneId: null }]);
    expect(ipc.calls("restore_workspace").map((x) => x.args?.workspaceId)).toEqual(["w1"]);
  });

  it("puts panes no tab held (popped out when saved) into the first tab", () => {
    const tabs = rebuildTabs([tab("t1", leaf("a"), { focusedPaneId: "a" })], new Map([["a", "A"], ["b", "B"]]), ["A", "B"]);
    expect(leafIds(tabs[0].layoutTree)).toEqual(["A", "B"]);
    expect(tabs[0].focusedPaneId).toBe("A");
    const none = rebuildTabs([], new Map([["b", "B"]]), ["B"]);
    expect(none).toHaveLength(1);
    expect(none[0]).toMatchObject({ name: "1", layoutTree: leaf("B"), focusedPaneId: "B" });
  });
});
