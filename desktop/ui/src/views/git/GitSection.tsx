// The body of the sidebar's "Git" section for the selected workspace.
import { useState } from "react";
import type { WorkspaceController } from "../../model/controller";
import { useStore } from "../../model/store";
import { isSharedSession } from "../../model/records";
import { UnmergedBranchDialog } from "../workspaces/UnmergedBranchDialog";
import { GitPanel } from "./GitPanel";
import { adoptWorktree, deleteBranchPreference, removeUnusedWorktree, unmergedOf, type UnusedWorktree } from "./worktreeActions";

export function GitSection({ controller: c }: { controller: WorkspaceController }) {
  const ws = useStore(c.store, (s) => s.workspaces.find((w) => w.id === s.selectedId));
  const repoMap = useStore(c.store, (s) => (s.selectedId ? s.repoMaps[s.selectedId] : undefined));
  const [asking, setAsking] = useState<{ wt: UnusedWorktree; unmerged: number } | null>(null);
  if (!ws) return <div className="git-note">select a workspace</div>;
  if (isSharedSession(ws)) return <div className="git-note">no repo for this session</div>;
  const tab = ws.tabs.find((t) => t.id === ws.focusedTabId) ?? ws.tabs[0];
  const focused = ws.panes.find((p) => p.id === tab?.focusedPaneId);
  const overviewFolder = focused?.cwd || ws.repo_path;

  const remove = async (wt: UnusedWorktree) => {
    if (!ws.repo_path) return;
    const unmerged = await unmergedOf(ws.repo_path, wt);
    if (unmerged === null || unmerged > 0) {
      // An unknown count asks too: only the user's explicit choice deletes such a branch.
      setAsking({ wt, unmerged: unmerged ?? 0 });
      return;
    }
    await removeUnusedWorktree(c, ws.repo_path, wt, deleteBranchPreference());
  };

  return (
    <>
      <GitPanel
        repoPath={ws.repo_path}
        workspace={ws}
        repoMap={repoMap}
        overviewFolder={overviewFolder}
        onSelectPane={(paneId) => c.openPane(ws.id, paneId)}
        onAdopt={(wt) => void adoptWorktree(c, ws.id, wt)}
        onRemove={(wt) => void remove(wt)}
      />
      {asking && (
        <UnmergedBranchDialog
          title="Remove worktree?"
          branch={asking.wt.branch}
          unmerged={asking.unmerged}
          subject="No agent is using this worktree."
          onKeep={() => { setAsking(null); void removeUnusedWorktree(c, ws.repo_path, asking.wt, false); }}
          onDelete={() => { setAsking(null); void removeUnusedWorktree(c, ws.repo_path, asking.wt, true); }}
          onCancel={() => setAsking(null)}
        />
      )}
    </>
  );
}
