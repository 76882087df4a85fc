// The git panel's two worktree actions: adopt a worktree no pane uses, and remove one.
import * as api from "../../api";
import { messageOf } from "../../api/errors";
import type { WorkspaceController } from "../../model/controller";
import { refreshRepoMaps } from "../../flows/startup";
import { spawnAgentInWorkspace } from "../../flows/spawn";

export interface UnusedWorktree {
  path: string;
  branch: string;
}

/** A new agent in the worktree as it is: nothing is created and no setup command runs. */
export async function adoptWorktree(c: WorkspaceController, wsId: string, wt: UnusedWorktree): Promise<void> {
  await spawnAgentInWorkspace(c, wsId, { checkout: { cwd: wt.path, worktree: { path: wt.path, branch: wt.branch } } });
  await refreshRepoMaps(c);
}

/** The unmerged count that decides whether to ask; null when it cannot be had (then the branch stays). */
export async function unmergedOf(repoPath: string, wt: UnusedWorktree): Promise<number | null> {
  if (!wt.branch) return 0;
  return api.branchUnmergedCount(repoPath, wt.branch).then(Number, () => null);
}

export async function removeUnusedWorktree(c: WorkspaceController, repoPath: string, wt: UnusedWorktree, deleteBranch: boolean): Promise<void> {
  const name = wt.branch || wt.path;
  try {
    await api.removeWorktree(repoPath, wt.path, wt.branch, deleteBranch && Boolean(wt.branch));
    c.deps.notify({ status: "success", category: "agent", priority: false, text: `Removed worktree ${name}` });
  } catch (e) {
    c.deps.notify({
      status: "failure",
      category: "agent",
      priority: true,
      text: `Couldn't remove worktree ${name}: ${messageOf(e)} (it may have uncommitted changes)`,
    });
  }
  await refreshRepoMaps(c);
}

export const deleteBranchPreference = () => localStorage.getItem("quorvane:worktrees-delete-branch") !== "false";
