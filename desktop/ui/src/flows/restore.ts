// The restore of a workspace's saved panes once per page life, and the capture of agent session ids
// that lets those panes resume after a restart.
import { reviewTargets } from "../model/reviewTargets";
import * as api from "../api";
import type { PaneInfo, SpawnPaneOptions } from "../api/records";
import { messageOf } from "../api/errors";
import { firstLeaf, leafIds, pruneLeaves, remapLeaves } from "../shared/layoutTree";
import { graphEnabled, isKnownKind, pickAgentName, withSessionFlag } from "../model/agentKinds";
import type { WorkspaceController } from "../model/controller";
import { stashReplay } from "../model/paneRegistry";
import { isSharedSession, newTab, type PaneModel, type WorkspaceModel, type WorkspaceTab } from "../model/records";
import { tabWithPane } from "../model/tabOps";
import { parseWorkspaceState } from "../model/workspaceState";

const kRestoreRows = 24;
const kRestoreCols = 80;

/** Arguments for a saved pane started afresh, and whether its agent resumes its session. */
export async function restoreArgs(
  cmd: string,
  args: string[],
  cwd: string | undefined,
  sessionId: string | undefined,
): Promise<{ args: string[]; sessionId?: string; resumed: boolean }> {
  if (cmd === "claude") {
    if (sessionId && (await api.claudeSessionExists(cwd ?? "", sessionId).catch(() => false)) === true) {
      return { args: withSessionFlag(args, sessionId, "resume"), sessionId, resumed: true };
    }
    const id = sessionId || crypto.randomUUID();
    return { args: withSessionFlag(args, id, "new"), sessionId: id, resumed: false };
  }
  if (cmd === "opencode" && sessionId) return { args: ["-s", sessionId], sessionId, resumed: true };
  if (cmd === "codex" && sessionId)
    return { args: ["resume", sessionId, "--dangerously-bypass-approvals-and-sandbox"], sessionId, resumed: true };
  return { args, sessionId, resumed: false };
}

function bytesOf(v: unknown): Uint8Array {
  if (v instanceof Uint8Array) return v;
  if (Array.isArray(v)) return Uint8Array.from(v as number[]);
  return new Uint8Array();
}

/** Restores a workspace's saved panes once per page life; says what it could not bring back. */
export async function restoreWorkspacePanes(c: WorkspaceController, wsId: string): Promise<void> {
  if (c.restoreStarted.has(wsId) || wsId.startsWith("copilot:") || wsId.startsWith("observe:")) return;
  c.restoreStarted.add(wsId);
  const ws0 = c.workspace(wsId);
  if (!ws0 || isSharedSession(ws0)) return;
  let text: string | null;
  try {
    text = await api.restoreWorkspace(wsId);
  } catch (e) {
    console.error("restore_workspace failed", e);
    return;
  }
  // From here on the stored text has been read, so later changes may replace it.
  c.restored.add(wsId);
  if (!text) return;
  const parsed = parseWorkspaceState(text);
  if (!parsed.ok) {
    c.failure(`Couldn't restore ${ws0.name}: ${parsed.reason}`);
    return;
  }
  const { state } = parsed;
  const skipped = [...parsed.skipped];
  const settings = (w: WorkspaceModel): WorkspaceModel => ({
    ...w,
    agentKind: state.agentKind,
    useWorktrees: state.useWorktrees,
    branchPlan: state.branchPlan,
    secure: state.secure,
    ...(state.prReview ? { prReview: true, prReviewTarget: state.prReviewTarget, accentColor: "var(--violet)" } : {}),
  });
  if (state.panes.length === 0) {
    c.update(wsId, settings, false);
    reportSkipped(c, ws0.name, skipped);
    return;
  }
  const mapping = new Map<string, string>();
  const restoredPanes: PaneModel[] = [];
  for (const saved of state.panes) {
    if (!isKnownKind(saved.cmd)) {
      skipped.push(`${saved.cmd}: no such agent kind`);
      continue;
    }
    const decided = await restoreArgs(saved.cmd, saved.args, saved.cwd, saved.sessionId);
    const name = pickAgentName(restoredPanes.map((p) => p.displayName));
    let info: PaneInfo;
    try {
      info = await api.spawnPane({
        workspaceId: wsId,
        cmd: saved.cmd,
        args: decided.args,
        cwd: saved.cwd,
        rows: kRestoreRows,
        cols: kRestoreCols,
        agentName: name,
        secure: state.secure,
        graphEnabled: graphEnabled(),
      } as SpawnPaneOptions);
    } catch (e) {
      console.error("restore pane failed", e);
      skipped.push(`${name} (${saved.cmd}${saved.cwd ? " in " + saved.cwd : ""}): ${messageOf(e)}`);
      continue;
    }
    mapping.set(saved.id, info.id);
    if (!decided.resumed) {
      const bytes = await api.getPersistedPaneBuffer(saved.id).then(bytesOf, () => new Uint8Array());
      stashReplay(info.id, bytes);
    }
    restoredPanes.push({
      id: info.id,
      workspaceId: wsId,
      kind: info.kind,
      status: info.status,
      statusChangedAt: Date.now(),
      displayName: name,
      cwd: saved.cwd,
      worktree: saved.worktree,
      intent: saved.intent,
      intentRaw: saved.intentRaw,
      promptHistory: saved.promptHistory,
      model: saved.model,
      sessionId: decided.sessionId,
    });
  }
  // The review agent of a saved review workspace is its first pane.
  if (state.prReview && state.prReviewTarget && restoredPanes[0]) reviewTargets.set(restoredPanes[0].id, state.prReviewTarget);
  const tabs = rebuildTabs(state.tabs, mapping, restoredPanes.map((p) => p.id));
  const focusedTabId = tabs.some((t) => t.id === state.focusedTabId) ? state.focusedTabId : tabs[0].id;
  c.update(wsId, (w) => ({ ...settings(w), panes: [...w.panes, ...restoredPanes], tabs, focusedTabId }), false);
  reportSkipped(c, ws0.name, skipped);
}

/** Saved tabs with old ids mapped to new ones; panes no tab holds go into the first tab. */
export function rebuildTabs(saved: WorkspaceTab[], mapping: ReadonlyMap<string, string>, restoredIds: string[]): WorkspaceTab[] {
  const keep = new Set(restoredIds);
  const tabs: WorkspaceTab[] = saved.map((t) => {
    const tree = pruneLeaves(mapping.size > 0 ? remapLeaves(t.layoutTree, mapping) : t.layoutTree, keep);
    const focus = t.focusedPaneId ? mapping.get(t.focusedPaneId) : undefined;
    const zoom = t.zoomedPaneId ? mapping.get(t.zoomedPaneId) : undefined;
    return {
      id: t.id,
      name: t.name,
      renamed: t.renamed,
      layoutTree: tree,
      focusedPaneId: focus && keep.has(focus) && leafIds(tree).includes(focus) ? focus : firstLeaf(tree),
      zoomedPaneId: zoom && leafIds(tree).includes(zoom) ? zoom : null,
    };
  });
  if (tabs.length === 0) tabs.push(newTab("1"));
  const laidOut = new Set(tabs.flatMap((t) => leafIds(t.layoutTree)));
  for (const id of restoredIds) {
    if (laidOut.has(id)) continue;
    const first = tabs[0];
    const hadFocus = first.focusedPaneId;
    const placed = tabWithPane(first, id, "horizontal");
    tabs[0] = { ...placed, focusedPaneId: hadFocus ?? id, zoomedPaneId: first.zoomedPaneId };
  }
  return tabs;
}

function reportSkipped(c: WorkspaceController, name: string, skipped: string[]): void {
  if (skipped.length === 0) return;
  c.deps.notify({
    status: "failure",
    category: "agent",
    priority: true,
    text: `Couldn't restore everything in ${name}: ${skipped.length} item${skipped.length === 1 ? "" : "s"} skipped`,
    detail: skipped.join("; "),
  });
}

const captureStart = new Map<string, number>();

/** Learns the session ids of OpenCode and Codex panes so they can resume after a restart. */
export async function captureSessionIds(c: WorkspaceController): Promise<void> {
  const all = c.state.workspaces.filter((w) => !isSharedSession(w));
  const known = new Set(all.flatMap((w) => w.panes.map((p) => p.sessionId).filter((s): s is string => Boolean(s))));
  for (const ws of all) {
    for (const p of ws.panes) {
      if ((p.kind !== "opencode" && p.kind !== "codex") || !p.cwd || p.sessionId) continue;
      if (!captureStart.has(p.id)) captureStart.set(p.id, Date.now());
      const found = await api.captureAgentSession(p.kind, p.cwd, captureStart.get(p.id)!, [...known]).catch(() => null);
      if (typeof found !== "string" || !found) continue;
      known.add(found);
      captureStart.delete(p.id);
      c.update(ws.id, (w) => ({ ...w, panes: w.panes.map((q) => (q.id === p.id ? { ...q, sessionId: found } : q)) }));
    }
  }
}

