// Creating a workspace: a store row, a worktree per agent where asked, a first tab
// with a grid of panes, and running agents; nothing is left behind when none starts.
import * as api from "../api";
import type { WorkspaceInfo } from "../api/records";
import { gridLayout } from "../shared/layoutTree";
import { estimatePtySize, launchSpec, newSessionId, pickAgentName } from "../model/agentKinds";
import { kLayouts, paneFromPlan, spawnPlannedPanes, type LayoutName, type PlanEntry } from "./spawn";
import { planForCount, prepareAgentCheckout, rememberBaseRef } from "./branchPlan";
import type { WorkspaceController } from "../model/controller";
import { accentFor, newTab, type BranchPlan, type WorkspaceModel } from "../model/records";
import { fireAndForget, messageOf } from "../api/errors";

/** The last path component, ignoring nothing: a trailing slash yields the empty name. */
export function defaultWorkspaceName(folder: string): string {
  return folder.split("/").pop() || "workspace";
}

export async function createWorkspaceFlow(
  c: WorkspaceController,
  nameIn: string,
  kind: string,
  folder: string,
  layout: LayoutName,
  planIn: BranchPlan,
  secure: boolean,
): Promise<void> {
  c.setOverlay(null);
  const name = nameIn.trim() || defaultWorkspaceName(folder);
  const branch = ((await api.currentBranch(folder).catch(() => null)) ?? "") as string;
  let info: WorkspaceInfo;
  try {
    info = await api.createWorkspace(name, folder, branch || undefined);
  } catch (e) {
    c.failure(`Couldn't create workspace "${name}": ${messageOf(e)}`);
    return;
  }
  const accentColor = accentFor(c.state.workspaces.length);
  const launch = launchSpec(kind);
  const { rows, cols } = kLayouts[layout];
  const n = rows * cols;
  const size = estimatePtySize(rows, cols);
  const plan = planForCount(planIn, n);
  const useWorktrees = plan.mode !== "current";
  if (plan.mode === "new" && plan.baseRef) rememberBaseRef(folder, plan.baseRef);
  if (useWorktrees && plan.fetch && plan.baseRef) {
    await api.gitFetchBase(folder, plan.baseRef).catch((e) =>
      c.deps.notify({
        status: "failure",
        category: "agent",
        priority: false,
        text: `Couldn't fetch ${plan.baseRef}: ${messageOf(e)}. Branching from the local copy.`,
      }),
    );
  }
  const entries: PlanEntry[] = [];
  for (let i = 0; i < n; i++) {
    const agentName = pickAgentName(entries.map((e) => e.agentName));
    let co;
    try {
      co = await prepareAgentCheckout(folder, plan, agentName, n === 1);
    } catch (e) {
      c.failure(messageOf(e));
      continue;
    }
    entries.push({
      paneId: crypto.randomUUID(),
      cwd: co.cwd,
      worktree: co.worktree,
      agentName,
      sessionId: newSessionId(kind),
      setupRepo: co.fresh ? folder : undefined,
    });
  }
  const now = Date.now();
  const panes = entries.map((e) => paneFromPlan(info.id, launch.cmd, e, now));
  const ids = entries.map((e) => e.paneId);
  const tab = { ...newTab("1"), layoutTree: gridLayout(ids, rows, cols), focusedPaneId: ids[0] ?? null };
  const ws: WorkspaceModel = {
    ...info,
    accentColor,
    agentKind: kind,
    useWorktrees,
    branchPlan: plan,
    secure,
    panes,
    tabs: [tab],
    focusedTabId: tab.id,
  };
  // Born in this page: its (empty) stored state may be written from now on.
  c.restored.add(info.id);
  c.restoreStarted.add(info.id);
  c.store.set((s) => ({ ...s, workspaces: [...s.workspaces, ws], selectedId: info.id }));
  const started = await spawnPlannedPanes(c, info.id, launch, kind, secure, size, entries);
  if (started === 0) {
    c.store.set((s) => ({
      ...s,
      workspaces: s.workspaces.filter((w) => w.id !== info.id),
      selectedId: s.selectedId === info.id ? (s.workspaces.find((w) => w.id !== info.id)?.id ?? null) : s.selectedId,
    }));
    fireAndForget(api.deleteWorkspaceCmd(info.id), "delete_workspace");
    c.failure(`Couldn't start "${name}".` + (secure ? " Secure mode needs Docker running." : ""));
    return;
  }
  c.saveWorkspaceState(info.id);
  c.deps.recordActivity?.({ workspaces: 1, agents: started });
}
