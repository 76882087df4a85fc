// What the main window starts for its workspaces: the one start-up load, restore on selection, the
// periodic timers, the pop-out listener and the file-drop target.
import * as api from "../api";
import { subscribe } from "../api/events";
import { onPageVisibility, pageVisible } from "../shared/pageVisibility";
import type { GraphServerConfig } from "../model/agentKinds";
import { followPaneDrops } from "./dropTarget";
import { captureSessionIds, restoreWorkspacePanes } from "./restore";
import { foldBack } from "./popout";
import type { RepoMap, WorkspaceController } from "../model/controller";
import { isSharedSession, workspaceFromInfo, type WorkspaceModel } from "../model/records";

export const kCaptureSessionsMs = 8000;
export const kRepoMapsMs = 10_000;

/** The start-up load: the workspaces and the process folder, then the queue and the review marks. */
export async function loadWorkspaces(c: WorkspaceController): Promise<void> {
  let models: WorkspaceModel[];
  try {
    const [infos, cwd] = await Promise.all([api.listWorkspaces(), api.getCwd()]);
    models = infos.map((info, i) => workspaceFromInfo(info, i));
    c.store.set((s) => ({ ...s, cwd, workspaces: models, selectedId: s.selectedId ?? models[0]?.id ?? null }));
  } catch (e) {
    console.error("initial load failed", e);
    return;
  }
  const queue = api.queueList().then(
    (rows) => c.store.set((s) => ({ ...s, queueItems: rows })),
    (e) => console.error("queue_list failed", e),
  );
  await Promise.all([queue, applyReviewMarks(c, models)]);
}

function isReviewState(text: string | null): boolean {
  try {
    return Boolean(text && JSON.parse(text)?.prReview === true);
  } catch {
    return false;
  }
}

/** Marks the workspaces whose saved state says they are pull-request reviews. */
async function applyReviewMarks(c: WorkspaceController, models: readonly WorkspaceModel[]): Promise<void> {
  const reviews = await Promise.all(models.map((w) => api.restoreWorkspace(w.id).then(isReviewState, () => false)));
  const ids = new Set(models.filter((_, i) => reviews[i]).map((w) => w.id));
  if (ids.size === 0) return;
  c.store.set((s) => {
    const workspaces = s.workspaces.map((w) =>
      ids.has(w.id) && !w.prReview ? { ...w, prReview: true, accentColor: "var(--violet)" } : w,
    );
    return workspaces.some((w, i) => w !== s.workspaces[i]) ? { ...s, workspaces } : s;
  });
}

export async function refreshRepoMaps(c: WorkspaceController): Promise<void> {
  const targets = c.state.workspaces.filter((w) => !isSharedSession(w) && w.repo_path);
  const maps = await Promise.all(targets.map((w) => api.gitRepoMap<RepoMap>(w.repo_path).catch(() => null)));
  const fresh: Record<string, RepoMap> = {};
  targets.forEach((w, i) => {
    const m = maps[i];
    if (m?.is_repo) fresh[w.id] = m;
  });
  if (Object.keys(fresh).length === 0) return;
  c.store.set((s) => ({
    ...s,
    repoMaps: { ...s.repoMaps, ...fresh },
    workspaces: s.workspaces.map((w) => {
      const m = fresh[w.id];
      if (!m) return w;
      const main = m.worktrees.find((t) => t.is_main);
      const mainBranch = main ? main.branch || (main.head ? "detached@" + main.head : "") : "";
      let changed = false;
      const panes = w.panes.map((p) => {
        const wt = p.worktree && m.worktrees.find((t) => t.path === p.worktree!.path);
        if (!wt?.branch || wt.branch === p.worktree!.branch) return p;
        changed = true;
        return { ...p, worktree: { ...p.worktree!, branch: wt.branch } };
      });
      const branch = mainBranch && mainBranch !== w.branch ? mainBranch : w.branch;
      return changed || branch !== w.branch ? { ...w, panes, branch } : w;
    }),
  }));
}

/** Starts everything; the returned function stops it. */
export function startWorkspaces(c: WorkspaceController): () => void {
  const stops: Array<() => void> = [followPaneDrops()];
  void loadWorkspaces(c);
  api.graphMcpConfig<GraphServerConfig>().then(
    (cfg) => (c.graphConfig = cfg),
    () => {},
  );

  let lastSelected: string | null = null;
  const onChange = () => {
    const id = c.state.selectedId;
    if (id && id !== lastSelected) void restoreWorkspacePanes(c, id);
    lastSelected = id;
  };
  onChange();
  stops.push(c.store.subscribe(onChange));

  const capture = setInterval(() => void captureSessionIds(c), kCaptureSessionsMs);
  stops.push(() => clearInterval(capture));

  let mapsTimer: ReturnType<typeof setInterval> | null = null;
  let count = -1;
  const armMaps = () => {
    if (mapsTimer) clearInterval(mapsTimer);
    void refreshRepoMaps(c);
    mapsTimer = setInterval(() => pageVisible() && void refreshRepoMaps(c), kRepoMapsMs);
  };
  const watchCount = () => {
    if (c.state.workspaces.length === count) return;
    count = c.state.workspaces.length;
    armMaps();
  };
  stops.push(c.store.subscribe(watchCount), () => mapsTimer && clearInterval(mapsTimer));
  stops.push(onPageVisibility((visible) => visible && void refreshRepoMaps(c)));

  stops.push(subscribe(api.onPanePopoutClosed((p) => foldBack(c, p.workspaceId, p.paneId))));
  return () => stops.forEach((s) => s());
}
