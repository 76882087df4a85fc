import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakePageLibrary, type FakePageLibrary } from "../testing/fakePageLibrary";
import { gridLayout, leaf, leafIds } from "../shared/layoutTree";
import { WorkspaceController, type Notification } from "../model/controller";
import { pane, tab, workspace } from "../model/testModels";
import { estimatePtySize, graphArgsFor, kAgentNamePool, kGraphSystemPrompt, pickAgentName, withSessionFlag } from "../model/agentKinds";
import { spawnAgentInWorkspace, spawnPlannedPanes, type PlanEntry } from "./spawn";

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
