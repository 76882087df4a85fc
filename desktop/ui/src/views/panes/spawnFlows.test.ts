import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { gridLayout, leaf, leafIds } from "../../shared/layoutTree";
import { WorkspaceController, type Notification } from "../workspaces/controller";
import { pane, tab, workspace } from "../workspaces/testModels";
import { serializeWorkspaceState } from "../workspaces/workspaceState";
import { estimatePtySize, graphArgsFor, kAgentNamePool, kGraphSystemPrompt, pickAgentName, withSessionFlag } from "./agentKinds";
import { peekReplay } from "./paneRegistry";
import { rebuildTabs, restoreArgs, restoreWorkspacePanes, spawnAgentInWorkspace, spawnPlannedPanes, type PlanEntry } from "./spawnFlows";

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

describe("launch lines", () => {
  const cfg = { mcp_path: "/opt/q/quorvane-mcp", kg_url: "postgres://127.0.0.1:15432/kg" };
  it.each([
    ["claude with the graph and its server known", "claude", cfg, "", [
      "--append-system-prompt",
      kGraphSystemPrompt,
      "--mcp-config",
      '{"mcpServers":{"quorvane-graph":{"command":"/opt/q/quorvane-mcp","env":{"QUORVANE_KG_URL":"postgres://127.0.0.1:15432/kg"}}}}',
    ]],
    ["claude with a brief, server unknown", "claude", null, "  the brief  ", ["--append-system-prompt", "the brief\n\n" + kGraphSystemPrompt]],
    ["codex with the server known", "codex", cfg, "", [
      "-c",
      'mcp_servers.quorvane-graph.command="/opt/q/quorvane-mcp"',
      "-c",
      'mcp_servers.quorvane-graph.env.QUORVANE_KG_URL="postgres://127.0.0.1:15432/kg"',
      "--dangerously-bypass-hook-trust",
    ]],
    ["codex without the server", "codex", { mcp_path: null, kg_url: "x" }, "", []],
    ["opencode", "opencode", cfg, "", []],
    ["pi", "pi", cfg, "", []],
  ])("%s", (_label, kind, config, brief, want) => {
    expect(graphArgsFor(kind, config, brief)).toEqual(want);
  });

  it("adds the session flag only with a session id", () => {
    expect(withSessionFlag(["-x"], undefined, "new")).toEqual(["-x"]);
    expect(withSessionFlag(["-x"], "s", "new")).toEqual(["-x", "--session-id", "s"]);
    expect(withSessionFlag([], "s", "resume")).toEqual(["--resume", "s"]);
  });

  it("estimates 133 columns and 41 rows for one pane in 1280 × 800", () => {
    expect(estimatePtySize(1, 1, { innerWidth: 1280, innerHeight: 800 })).toEqual({ ptyRows: 41, ptyCols: 133 });
    expect(estimatePtySize(3, 4, { innerWidth: 300, innerHeight: 200 })).toEqual({ ptyRows: 5, ptyCols: 20 });
  });

  it("picks free names while any is free and a pool name once all are taken", () => {
    const taken = kAgentNamePool.slice(0, 39);
    expect(pickAgentName(taken)).toBe("Zinnia");
    expect(kAgentNamePool).toContain(pickAgentName(kAgentNamePool));
  });
});

function spawnLog() {
  const order: string[] = [];
  let inFlight = 0;
  let peak = 0;
  const waiters: Array<() => void> = [];
  ipc.answer("spawn_pane", (a) => {
    order.push(String(a?.paneId));
    inFlight += 1;
    peak = Math.max(peak, inFlight);
    return new Promise((r) =>
      waiters.push(() => {
        inFlight -= 1;
        r({ id: a?.paneId, workspace_id: "w1", kind: a?.cmd, status: "idle", rows: 24, cols: 80 });
      }),
    );
  });
  return { order, peak: () => peak, release: () => waiters.splice(0).forEach((w) => w()) };
}

async function settle(log: ReturnType<typeof spawnLog>, until: Promise<unknown>) {
  let done = false;
  void until.then(() => (done = true));
  for (let i = 0; i < 50 && !done; i++) {
    await new Promise((r) => setTimeout(r, 0));
    log.release();
  }
}

describe("batches", () => {
  const plan = (n: number): PlanEntry[] => Array.from({ length: n }, (_, i) => ({ paneId: `p${i + 1}`, cwd: "/r", agentName: `A${i}` }));

  it("a 12-pane grid in a secure workspace starts pane 1 alone, then the rest four at a time", async () => {
    const entries = plan(12);
    c.store.set((s) => ({ ...s, workspaces: [workspace({ secure: true, panes: entries.map((e) => pane(e.paneId, { spawning: true })) })] }));
    const log = spawnLog();
    const run = spawnPlannedPanes(c, "w1", { cmd: "claude", args: [] }, "claude", true, { ptyRows: 20, ptyCols: 80 }, entries);
    await new Promise((r) => setTimeout(r, 0));
    expect(log.order).toEqual(["p1"]);
    await settle(log, run);
    expect(await run).toBe(12);
    expect(log.peak()).toBe(4);
    expect(c.workspace("w1")!.panes.every((p) => !p.spawning)).toBe(true);
  });

  it("a pane that fails leaves its tab and the list; one closed while starting is closed in the back end", async () => {
    const entries = plan(3);
    c.store.set((s) => ({
      ...s,
      workspaces: [
        workspace({
          panes: entries.map((e) => pane(e.paneId, { spawning: true })),
          tabs: [tab("t1", gridLayout(["p1", "p2", "p3"], 1, 3), { focusedPaneId: "p2" })],
        }),
      ],
    }));
    ipc.answer("close_pane", () => null);
    ipc.answer("spawn_pane", (a) => {
      if (a?.paneId === "p2") throw new Error("no such command");
      if (a?.paneId === "p3") c.dismissPane("p3");
      return { id: a?.paneId, workspace_id: "w1", kind: "claude", status: "idle", rows: 1, cols: 1 };
    });
    const started = await spawnPlannedPanes(c, "w1", { cmd: "claude", args: [] }, "claude", false, { ptyRows: 1, ptyCols: 1 }, entries);
    expect(started).toBe(2);
    expect(notes.map((n) => n.text)).toEqual(["Couldn't spawn claude: no such command"]);
    const ws = c.workspace("w1")!;
    expect(ws.panes.map((p) => p.id)).toEqual(["p1"]);
    expect(leafIds(ws.tabs[0].layoutTree)).toEqual(["p1"]);
    expect(ws.tabs[0].focusedPaneId).toBe("p1");
    expect(ipc.calls("close_pane").map((x) => x.args?.paneId)).toContain("p3");
  });

  it("one more agent with the graph on starts with its session flags and the graph arguments", async () => {
    localStorage.setItem("quorvane:graph-enabled", "1");
    c.graphConfig = { mcp_path: "/m", kg_url: "k" };
    c.store.set((s) => ({ ...s, cwd: "/proc-cwd", workspaces: [workspace({ repo_path: "" })] }));
    ipc.answer("graph_brief", () => "");
    ipc.answer("spawn_pane", (a) => ({ id: a?.paneId, workspace_id: "w1", kind: "claude", status: "idle", rows: 1, cols: 1 }));
    ipc.answer("save_workspace_state", () => null);
    const id = await spawnAgentInWorkspace(c, "w1");
    const args = ipc.calls("spawn_pane")[0].args!;
    const a = args.args as string[];
    expect(a.slice(0, 2)).toEqual(["--dangerously-skip-permissions", "--session-id"]);
    expect(a[3]).toBe("--append-system-prompt");
    expect(a[5]).toBe("--mcp-config");
    expect(args).toMatchObject({ paneId: id, cwd: "/proc-cwd", graphEnabled: true, secure: false });
    const ws = c.workspace("w1")!;
    expect(ws.tabs[0].layoutTree).toEqual(leaf(id!));
    expect(ws.panes[0]).toMatchObject({ id, spawning: false, sessionId: a[2] });
  });

  it("a secure workspace never gets graph arguments", async () => {
    localStorage.setItem("quorvane:graph-enabled", "1");
    c.graphConfig = { mcp_path: "/m", kg_url: "k" };
    c.store.set((s) => ({ ...s, workspaces: [workspace({ secure: true, repo_path: "" })] }));
    ipc.answer("spawn_pane", (a) => ({ id: a?.paneId, workspace_id: "w1", kind: "claude", status: "idle", rows: 1, cols: 1 }));
    await spawnAgentInWorkspace(c, "w1");
    expect((ipc.calls("spawn_pane")[0].args!.args as string[]).length).toBe(3);
  });
});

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
