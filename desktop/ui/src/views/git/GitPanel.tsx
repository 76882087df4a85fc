// The sidebar's git section: which checkout each agent works in, the worktrees no agent uses, the changes
// of the checkout in focus and its recent history as a commit graph.
import { useEffect, useMemo, useState } from "react";
import * as api from "../../api";
import type { RepoMap } from "../../model/controller";
import type { WorkspaceModel } from "../../model/records";
import { CommitGraph } from "./CommitGraph";
import { DiffDialog } from "./DiffView";
import type { GraphCommit } from "./commitGraph";
import "./git.css";

export interface GitOverview {
  is_repo: boolean;
  branch: string;
  upstream: string | null;
  ahead: number;
  behind: number;
  changes: { path: string; status: string; staged: boolean }[];
  commits: GraphCommit[];
}

type Worktree = RepoMap["worktrees"][number] & { prunable?: boolean };

export const kOverviewPollMs = 2500;

export interface GitPanelProps {
  repoPath: string;
  workspace: WorkspaceModel;
  repoMap?: RepoMap;
  overviewFolder: string;
  onSelectPane: (paneId: string) => void;
  onAdopt: (wt: Worktree) => void;
  onRemove: (wt: Worktree) => void;
}

const branchOf = (wt: Worktree) => wt.branch || (wt.head ? `detached@${wt.head}` : "");

function CheckoutRow(props: { label: string; wt?: Worktree; fallback?: string; active: boolean; muted: boolean; onClick?: () => void }) {
  const { wt } = props;
  const branch = wt ? branchOf(wt) : props.fallback ?? "";
  const dirty = wt?.dirty ?? 0;
  const body = (
    <>
      <span className="git-dot" data-muted={props.muted} />
      <span className="git-label">{props.label}</span>
      <span className="git-branch" title={wt?.path}>{branch || "?"}</span>
      {dirty > 0 && <span className="git-dirty" title={`${dirty} changed file${dirty === 1 ? "" : "s"}`}>{dirty}</span>}
      {(wt?.ahead ?? 0) > 0 && <span className="git-mark">↑{wt!.ahead}</span>}
      {(wt?.behind ?? 0) > 0 && <span className="git-mark">↓{wt!.behind}</span>}
    </>
  );
  const cls = `git-checkout${props.active ? " active" : ""}${props.muted ? " muted" : ""}`;
  return props.onClick ? (
    <button type="button" className={cls} title="Focus this agent" onClick={props.onClick}>{body}</button>
  ) : (
    <div className={cls}>{body}</div>
  );
}

const kStatusTitles: Record<string, string> = { A: "Added", D: "Deleted", "?": "Untracked", U: "Conflict", R: "Renamed", C: "Copied" };
const kStatusKinds: Record<string, string> = { A: "added", D: "deleted", "?": "new", U: "conflict" };

export function FileChangeRow({ status, path, onOpen }: { status: string; path: string; onOpen: () => void }) {
  const parts = path.split("/");
  const name = parts[parts.length - 1];
  const folders = parts.slice(0, -1);
  return (
    <button type="button" className="git-change" title={`${path} — click to view diff`} onClick={onOpen}>
      <span className="git-status" data-kind={kStatusKinds[status] ?? "modified"} title={kStatusTitles[status] ?? "Modified"}>{status}</span>
      <span className="git-file">{name}</span>
      {folders.length > 0 && <span className="git-folder">{folders.length > 1 ? "…/" : ""}{folders[folders.length - 1]}/</span>}
      <span className="git-hint">diff ›</span>
    </button>
  );
}

export function GitPanel(props: GitPanelProps) {
  const { workspace: ws, repoMap, overviewFolder } = props;
  const [overview, setOverview] = useState<GitOverview | null>(null);
  const [failed, setFailed] = useState(false);
  const [diff, setDiff] = useState<{ path?: string } | null>(null);

  useEffect(() => {
    let live = true;
    setOverview(null);
    const poll = () =>
      api.gitOverview<GitOverview>(overviewFolder).then(
        (o) => { if (live) { setOverview(o); setFailed(false); } },
        () => { if (live) setFailed(true); },
      );
    void poll();
    const timer = setInterval(poll, kOverviewPollMs);
    return () => { live = false; clearInterval(timer); };
  }, [overviewFolder]);

  const localPanes = ws.panes.filter((p) => !p.streamId);
  const focusedPane = localPanes.find((p) => p.cwd === overviewFolder);
  const worktrees: Worktree[] = repoMap?.worktrees ?? [];
  const main = worktrees.find((w) => w.is_main);
  const orphans = worktrees.filter((w) => !w.is_main && !localPanes.some((p) => p.cwd === w.path));
  const paneLabel = (p: { displayName?: string; kind: string }) => p.displayName || p.kind;
  const groups = useMemo(() => {
    const changes = overview?.changes ?? [];
    return [
      ["Staged", changes.filter((c) => c.staged)],
      ["Changed", changes.filter((c) => !c.staged && c.status !== "?")],
      ["Untracked", changes.filter((c) => !c.staged && c.status === "?")],
    ] as const;
  }, [overview]);

  return (
    <div className="git-panel">
      {repoMap?.is_repo && (
        <>
          <div className="git-heading">Agents <span>{localPanes.length}</span></div>
          {main && <CheckoutRow label="main checkout" wt={main} muted active={overviewFolder === main.path && !focusedPane} />}
          {localPanes.map((p) => (
            <CheckoutRow key={p.id} label={paneLabel(p)} wt={worktrees.find((w) => w.path === p.cwd)}
              fallback={p.worktree?.branch || ws.branch} muted={false}
              active={p.cwd === overviewFolder && focusedPane?.id === p.id} onClick={() => props.onSelectPane(p.id)} />
          ))}
          {orphans.length > 0 && (
            <>
              <div className="git-heading">Worktrees <span>{orphans.length}</span> <em>no agent attached</em></div>
              {orphans.map((w) => (
                <div key={w.path} className="git-orphan" title={w.path}>
                  <span className="git-branch">⑂ {w.branch || `detached@${w.head}`}</span>
                  {(w.dirty ?? 0) > 0 && <span className="git-dirty">{w.dirty}</span>}
                  {w.prunable && <span className="git-stale">stale</span>}
                  {!w.prunable && <button type="button" title="Spawn an agent in this worktree" onClick={() => props.onAdopt(w)}>adopt</button>}
                  <button type="button" className="danger" title="Remove this worktree" onClick={() => props.onRemove(w)}>remove</button>
                </div>
              ))}
            </>
          )}
        </>
      )}
      {failed ? (
        <div className="git-note">Couldn't read git for this repo.</div>
      ) : !overview ? (
        <div className="git-note">Loading…</div>
      ) : !overview.is_repo ? (
        <div className="git-note">Not a git repository.</div>
      ) : (
        <>
          <div className="git-heading git-changes-head">
            Changes
            <span className="git-badge" title={focusedPane ? `${paneLabel(focusedPane)}'s checkout` : "main checkout"}>{overview.branch || "detached"}</span>
            {overview.ahead > 0 && <span className="git-mark">↑{overview.ahead}</span>}
            {overview.behind > 0 && <span className="git-mark">↓{overview.behind}</span>}
            <span>{overview.changes.length}</span>
            {overview.changes.length > 0 && <button type="button" title="View diff of all changes" onClick={() => setDiff({})}>diff</button>}
          </div>
          {overview.changes.length === 0 ? (
            <div className="git-note">Working tree clean</div>
          ) : (
            groups.map(([label, list]) => list.length > 0 && (
              <div key={label} className="git-group">
                <div className="git-subheading">{label}</div>
                {list.map((change) => (
                  <FileChangeRow key={`${label}:${change.path}`} status={change.status} path={change.path} onOpen={() => setDiff({ path: change.path })} />
                ))}
              </div>
            ))
          )}
          <div className="git-heading">Recent commits</div>
          {overview.commits.length === 0 ? <div className="git-note">No commits yet</div> : <CommitGraph commits={overview.commits} />}
        </>
      )}
      {diff && (
        <DiffDialog
          eyebrow={focusedPane ? paneLabel(focusedPane).toUpperCase() : "WORKING TREE"}
          title={overview?.branch || "Changes"}
          load={() => api.gitWorkingDiff<string>(overviewFolder || props.repoPath)}
          initialPath={diff.path}
          emptyMessage="Working tree is clean — nothing to diff."
          onClose={() => setDiff(null)}
        />
      )}
    </div>
  );
}
