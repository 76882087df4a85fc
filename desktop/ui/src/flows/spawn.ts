// The flows that create panes: one more agent, a split, a grid into an empty tab,
// and a batch of planned panes.
import * as api from "../api";
import { messageOf, fireAndForget } from "../api/errors";
import type { PaneInfo, SpawnPaneOptions } from "../api/records";
import { gridLayout, type SplitDir } from "../shared/layoutTree";
import { branchPlanFor, prepareAgentCheckout, type Checkout } from "./branchPlan";
import type { WorkspaceController } from "../model/controller";
import { focusedTab, type PaneModel, type WorkspaceModel, type Worktree } from "../model/records";
import { placeInFocusedTab, withoutPane } from "../model/tabOps";
import { graphUrlSetting } from "../model/graphSettings";
import {
  estimatePtySize,
  graphArgsFor,
  type GraphServerConfig,
  graphEnabled,
  kGraphBriefWaitMs,
  launchSpec,
  newSessionId,
  pickAgentName,
  textWithin,
  withSessionFlag,
} from "../model/agentKinds";

export const kLayouts = {
  single: { label: "1", rows: 1, cols: 1 },
  split: { label: "2", rows: 1, cols: 2 },
  quad: { label: "4", rows: 2, cols: 2 },
  six: { label: "6", rows: 2, cols: 3 },
  eight: { label: "8", rows: 2, cols: 4 },
  twelve: { label: "12", rows: 3, cols: 4 },
} as const;
export type LayoutName = keyof typeof kLayouts;

const kMaxParallelSpawns = 4;

/** The graph server's configuration for the graph URL in force, fetched again when that URL changed. */
async function graphConfigInForce(c: WorkspaceController, url: string | null): Promise<GraphServerConfig | null> {
  if (c.graphConfig && (url === null || c.graphConfig.kg_url === url)) return c.graphConfig;
  try {
    c.graphConfig = await api.graphMcpConfig<GraphServerConfig>(url);
  } catch {
    return null;
  }
  return c.graphConfig;
}

export async function graphLaunchArgs(c: WorkspaceController, kind: string, workspaceId: string, secure: boolean): Promise<string[]> {
  if (!graphEnabled() || secure || (kind !== "claude" && kind !== "codex")) return [];
  const url = graphUrlSetting();
  const brief = kind === "claude" ? await textWithin(api.graphBrief(workspaceId, url), kGraphBriefWaitMs) : "";
  return graphArgsFor(kind, await graphConfigInForce(c, url), brief);
}

export interface PlanEntry {
  paneId: string;
  cwd: string;
  worktree?: Worktree;
  agentName: string;
  sessionId?: string;
  setupRepo?: string;
}

/** The record of a planned pane that is starting. */
export function paneFromPlan(wsId: string, kind: string, e: PlanEntry, now = Date.now()): PaneModel {
  return {
    id: e.paneId,
    workspaceId: wsId,
    kind,
    status: "idle",
    statusChangedAt: now,
    attention: false,
    displayName: e.agentName,
    cwd: e.cwd,
    worktree: e.worktree,
    sessionId: e.sessionId,
    spawning: true,
  };
}

/** Takes a pane that failed to start out of every tab and the pane list. */
function dropFailedPane(c: WorkspaceController, wsId: string, paneId: string): void {
  c.update(wsId, (w) => withoutPane(w, paneId), false);
}

/** A spawn that returned after the user closed the pane leaves nothing running behind. */
function stillOpen(c: WorkspaceController, paneId: string): boolean {
  if (c.workspaceOfPane(paneId)) return true;
  fireAndForget(api.closePane(paneId), "close_pane");
  return false;
}

export async function spawnPlannedPanes(
  c: WorkspaceController,
  wsId: string,
  launch: { cmd: string; args: string[] },
  kind: string,
  secure: boolean,
  size: { ptyRows: number; ptyCols: number },
  plan: PlanEntry[],
): Promise<number> {
  let started = 0;
  const startOne = async (e: PlanEntry) => {
    const graphArgs = await graphLaunchArgs(c, kind, wsId, secure);
    try {
      await api.spawnPane({
        paneId: e.paneId,
        workspaceId: wsId,
        cmd: launch.cmd,
        args: [...withSessionFlag(launch.args, e.sessionId, "new"), ...graphArgs],
        cwd: e.cwd,
        rows: size.ptyRows,
        cols: size.ptyCols,
        agentName: e.agentName,
        secure,
        graphEnabled: graphEnabled(),
        setupRepo: e.setupRepo,
      });
      started += 1;
      if (!stillOpen(c, e.paneId)) return;
      c.update(wsId, (w) => ({ ...w, panes: w.panes.map((p) => (p.id === e.paneId ? { ...p, spawning: false } : p)) }), false);
    } catch (err) {
      c.failure(`Couldn't spawn ${launch.cmd}: ${messageOf(err)}`);
      dropFailedPane(c, wsId, e.paneId);
    }
  };
  let queue = [...plan];
  // A secure workspace builds its container image on the first spawn; the rest wait for it.
  if (secure && queue.length > 1) {
    await startOne(queue[0]);
    queue = queue.slice(1);
  }
  const worker = async () => {
    for (let e = queue.shift(); e; e = queue.shift()) await startOne(e);
  };
  await Promise.all(Array.from({ length: Math.min(kMaxParallelSpawns, queue.length) }, worker));
  return started;
}

async function checkoutFor(c: WorkspaceController, ws: WorkspaceModel, name: string, adding: number, single: boolean): Promise<Checkout> {
  if (!ws.repo_path) return { cwd: c.state.cwd };
  return prepareAgentCheckout(ws.repo_path, branchPlanFor(ws, adding), name, single);
}

interface NewAgentLaunch {
  launch: { cmd: string; args: string[] };
  sessionId: string | undefined;
  checkout: Checkout;
  size: { ptyRows: number; ptyCols: number };
  name: string;
  // Left out, the back end picks the pane's id.
  paneId?: string;
}

/** Starts one agent under a new session in the workspace; a fresh worktree is set up from the workspace's repo. */
async function spawnNewAgent(c: WorkspaceController, ws: WorkspaceModel, kind: string, l: NewAgentLaunch): Promise<PaneInfo> {
  return api.spawnPane({
    paneId: l.paneId,
    workspaceId: ws.id,
    cmd: l.launch.cmd,
    args: [...withSessionFlag(l.launch.args, l.sessionId, "new"), ...(await graphLaunchArgs(c, kind, ws.id, Boolean(ws.secure)))],
    cwd: l.checkout.cwd,
    rows: l.size.ptyRows,
    cols: l.size.ptyCols,
    agentName: l.name,
    secure: Boolean(ws.secure),
    graphEnabled: graphEnabled(),
    setupRepo: l.checkout.fresh ? ws.repo_path : undefined,
  } as SpawnPaneOptions);
}

export interface SpawnOneOptions {
  prompt?: string;
  /**
   * How the prompt goes in: typed with Enter (the default), or as one bracketed paste that the agent takes
   * as text, followed by Enter only for "submit" ("hold" leaves starting it to the user).
   */
  promptPaste?: "submit" | "hold";
  workspace?: WorkspaceModel;
  kind?: string;
  checkout?: Checkout;
}

export const kInitialPromptDelayMs = 3000;

export async function spawnAgentInWorkspace(c: WorkspaceController, wsId: string, o: SpawnOneOptions = {}): Promise<string | undefined> {
  const ws = o.workspace ?? c.workspace(wsId);
  if (!ws) {
    console.warn("spawnAgentInWorkspace: workspace not found:", wsId);
    return undefined;
  }
  const kind = o.kind ?? ws.agentKind;
  const launch = launchSpec(kind);
  const size = estimatePtySize(1, ws.panes.filter((p) => !p.streamId).length + 1);
  const name = pickAgentName(ws.panes.map((p) => p.displayName));
  let checkout: Checkout;
  try {
    checkout = o.checkout ?? (await checkoutFor(c, ws, name, 1, ws.panes.length === 0));
  } catch (err) {
    c.failure(messageOf(err));
    return undefined;
  }
  const sessionId = newSessionId(kind);
  const id = crypto.randomUUID();
  c.update(
    ws.id,
    (w) => ({
      ...placeInFocusedTab(w, id, "horizontal"),
      panes: [...w.panes, paneFromPlan(w.id, kind, { paneId: id, cwd: checkout.cwd, worktree: checkout.worktree, agentName: name, sessionId })],
    }),
    false,
  );
  c.selectWorkspace(ws.id);
  try {
    await spawnNewAgent(c, ws, kind, { launch, sessionId, checkout, size, name, paneId: id });
  } catch (err) {
    c.failure(`Couldn't spawn ${launch.cmd}: ${messageOf(err)}`);
    dropFailedPane(c, ws.id, id);
    throw err;
  }
  if (!stillOpen(c, id)) return undefined;
  c.deps.recordActivity?.({ agents: 1 });
  c.update(ws.id, (w) => ({ ...w, panes: w.panes.map((p) => (p.id === id ? { ...p, spawning: false } : p)) }));
  if (o.prompt) {
    const prompt = o.prompt;
    const paste = o.promptPaste;
    setTimeout(() => {
      const text = paste ? `\x1b[200~${prompt}\x1b[201~` : prompt + "\r";
      const typed = api.sendInput(id, new TextEncoder().encode(text));
      fireAndForget(paste === "submit" ? typed.then(() => api.sendInput(id, new TextEncoder().encode("\r"))) : typed, "send_input");
    }, kInitialPromptDelayMs);
  }
  return id;
}

export async function splitPane(c: WorkspaceController, wsId: string, dir: SplitDir): Promise<void> {
  const ws = c.workspace(wsId);
  if (!ws) return;
  const kind = ws.agentKind;
  const launch = launchSpec(kind);
  const n = ws.panes.length + 1;
  const size = dir === "vertical" ? estimatePtySize(n, 1) : estimatePtySize(1, n);
  const name = pickAgentName(ws.panes.map((p) => p.displayName));
  let checkout: Checkout;
  try {
    checkout = await checkoutFor(c, ws, name, 1, ws.panes.length === 0);
  } catch (err) {
    c.failure(messageOf(err));
    throw err;
  }
  const sessionId = newSessionId(kind);
  let info: PaneInfo;
  try {
    info = await spawnNewAgent(c, ws, kind, { launch, sessionId, checkout, size, name });
  } catch (err) {
    c.failure(`Couldn't spawn ${launch.cmd}: ${messageOf(err)}`);
    throw err;
  }
  const pane: PaneModel = {
    id: info.id,
    workspaceId: ws.id,
    kind: info.kind,
    status: info.status,
    statusChangedAt: Date.now(),
    displayName: name,
    cwd: checkout.cwd,
    worktree: checkout.worktree,
    sessionId,
  };
  c.update(wsId, (w) => ({ ...placeInFocusedTab(w, info.id, dir), panes: [...w.panes, pane] }));
}

export async function spawnAgentsInWorkspace(c: WorkspaceController, wsId: string, kind: string, layout: LayoutName): Promise<void> {
  const known = c.state.workspaces.map((w) => w.id).join(",");
  api.debugLog(`spawnAgentsInWorkspace ENTER ws=${wsId} kind=${kind} layout=${layout} known=[${known}]`);
  const ws = c.workspace(wsId);
  if (!ws) {
    api.debugLog(`spawnAgentsInWorkspace ABORT ws not found: ${wsId}`);
    c.failure("Couldn't spawn agents: workspace is no longer open.");
    return;
  }
  const { rows, cols } = kLayouts[layout];
  const count = rows * cols;
  const launch = launchSpec(kind);
  api.debugLog(
    `spawnAgentsInWorkspace ws found, spawning count=${count} cmd=${launch.cmd} repo=${ws.repo_path || "<none>"} existingPanes=${ws.panes.length}`,
  );
  const size = estimatePtySize(rows, cols);
  const names = ws.panes.map((p) => p.displayName);
  const plan: PlanEntry[] = [];
  const wsForPlan = { ...ws, agentKind: kind };
  for (let i = 0; i < count; i++) {
    const agentName = pickAgentName([...names, ...plan.map((e) => e.agentName)]);
    let checkout: Checkout;
    try {
      checkout = await checkoutFor(c, wsForPlan, agentName, count, count === 1 && ws.panes.length === 0);
    } catch (err) {
      c.failure(messageOf(err));
      continue;
    }
    plan.push({
      paneId: crypto.randomUUID(),
      cwd: checkout.cwd,
      worktree: checkout.worktree,
      agentName,
      sessionId: newSessionId(kind),
      setupRepo: checkout.fresh ? ws.repo_path : undefined,
    });
  }
  const ids = plan.map((e) => e.paneId);
  api.debugLog(`spawnAgentsInWorkspace planned=${count} rendering placeholders`);
  c.update(
    wsId,
    (w) => {
      const tab = focusedTab(w);
      return {
        ...w,
        agentKind: kind,
        panes: [...w.panes, ...plan.map((e) => paneFromPlan(w.id, kind, e))],
        tabs: w.tabs.map((t) => (t.id === tab.id ? { ...t, layoutTree: gridLayout(ids, rows, cols), focusedPaneId: ids[0], zoomedPaneId: null } : t)),
      };
    },
    false,
  );
  c.selectWorkspace(wsId);
  const started = await spawnPlannedPanes(c, wsId, launch, kind, Boolean(ws.secure), size, plan);
  if (started === 0) {
    api.debugLog(`spawnAgentsInWorkspace ABORT: 0 panes spawned for ws=${wsId}`);
    c.failure(`Couldn't spawn any ${launch.cmd} agents.`);
    return;
  }
  c.saveWorkspaceState(wsId);
  api.debugLog(`spawnAgentsInWorkspace settled ok=${started}`);
}
