// The pull-request manager's queue page: one card per queued pull request with what the inspection
// reports (checks, each reviewer's standing review, mergeability and conflicting files) and the actions
// approve, update branch, merge now, move up, move down and remove. It inspects when it opens, on refresh
// and after an action that succeeded; never on a timer.
import { useCallback, useEffect, useRef, useState } from "react";
import * as api from "../../api";
import { messageOf } from "../../api/errors";
import { prKey, prPage } from "./githubPoller";
import type { CheckRun } from "./prLogic";
import { statusText, type MergeQueueItem } from "./prWatch";

export interface PrApproval {
  author: string;
  state: string;
  submitted_at: string;
}

export interface MergeQueueItemDetail {
  item: MergeQueueItem;
  mergeable: boolean | null;
  mergeable_state: string;
  checks: CheckRun[];
  approvals: PrApproval[];
  conflict_files: string[];
  base_ref: string;
  head_ref: string;
}

export interface MergeQueueActions {
  resolveFolders: () => Promise<Record<string, string>>;
  ghUser: string | null;
  approve: (repo: string, number: number) => Promise<void>;
  mergeNow: (repo: string, number: number) => Promise<void>;
  remove: (repo: string, number: number) => Promise<void>;
  reorder: (repo: string, number: number, position: number) => Promise<void>;
  openPr: (repo: string, number: number) => void;
  openUrl: (url: string) => Promise<unknown>;
}

const kShownConflicts = 6;

function checkDot(run: CheckRun): { dot: string; kind: string } {
  if (run.conclusion === "success") return { dot: "✓", kind: "success" };
  if (run.conclusion === "failure" || run.conclusion === "timed_out") return { dot: "✗", kind: "failure" };
  if (run.status === "in_progress") return { dot: "●", kind: "running" };
  return { dot: "·", kind: "neutral" };
}

function approvalMark(state: string): { mark: string; kind: string } {
  const upper = state.toUpperCase();
  if (upper === "APPROVED") return { mark: "✓", kind: "approved" };
  if (upper === "CHANGES_REQUESTED") return { mark: "✗", kind: "changes" };
  return { mark: "·", kind: "comment" };
}

type Action = "approve" | "update" | "merge" | "up" | "down" | "remove";

function Card({ detail, count, props, busy, error, run }: {
  detail: MergeQueueItemDetail;
  count: number;
  props: MergeQueueActions;
  busy: { key: string; action: Action } | null;
  error: string | undefined;
  run: (key: string, action: Action, op: () => Promise<unknown>) => void;
}) {
  const [showAll, setShowAll] = useState(false);
  const { item } = detail;
  const key = prKey(item);
  const disabled = busy !== null;
  const spin = (action: Action, label: string) =>
    busy?.key === key && busy.action === action ? <span className="spinner" aria-label={label} /> : label;
  const approvedByMe = props.ghUser !== null &&
    detail.approvals.some((a) => a.author === props.ghUser && a.state.toUpperCase() === "APPROVED");
  const conflicts = showAll ? detail.conflict_files : detail.conflict_files.slice(0, kShownConflicts);
  const state = detail.mergeable_state;
  return (
    <div className="mq-card" data-pr={key}>
      <div className="mq-head">
        <span className="mq-position">{item.position + 1}</span>
        <button type="button" className="link-btn" title="Open on GitHub"
          onClick={() => void props.openUrl(prPage(item)).catch(() => {})}>{key} ↗</button>
        <button type="button" className="link-btn mq-title" title="Open on the Pull Requests tab — checks, reviews, and the diff"
          onClick={() => props.openPr(item.repo, item.number)}>{item.title}</button>
        <span className={`mq-chip mq-status--${item.status}`} title={item.note ?? undefined}>{statusText(item)}</span>
      </div>
      <div className="mq-branches" title="source branch → target branch">
        {detail.head_ref || "unknown"} → {detail.base_ref || "…"}
      </div>
      {error && <div className="qrv-row-error" role="alert">{error}</div>}
      <div className="mq-label">VALIDATION</div>
      <div className="mq-chips">
        {detail.checks.length === 0 ? <span className="muted">no checks reported</span> : detail.checks.map((run, i) => {
          const { dot, kind } = checkDot(run);
          return <span key={i} className={`pr-chip pr-chip--${kind}`} title={`${run.name}: ${run.conclusion ?? run.status}`}>{dot} {run.name}</span>;
        })}
      </div>
      <div className="mq-label">APPROVALS</div>
      <div className="mq-chips">
        {detail.approvals.length === 0 ? <span className="muted">no reviews yet</span> : detail.approvals.map((a) => {
          const { mark, kind } = approvalMark(a.state);
          return (
            <span key={a.author} className={`mq-chip mq-approval--${kind}`}
              title={`${a.state.replace(/_/g, " ").toLowerCase()} · @${a.author}`}>{mark} @{a.author}</span>
          );
        })}
        {props.ghUser !== null && !approvedByMe && (
          <button type="button" className="qrv-btn" disabled={disabled} title={`Submit an approving review as @${props.ghUser}`}
            onClick={() => run(key, "approve", () => props.approve(item.repo, item.number))}>{spin("approve", "✓ approve")}</button>
        )}
      </div>
      <div className="mq-label">MERGEABILITY</div>
      <div className={`mq-merge mq-merge--${state === "clean" || state === "behind" || state === "dirty" ? state : detail.mergeable === null ? "computing" : "other"}`}>
        {state === "clean" ? `✓ clean — no conflicts with ${detail.base_ref}`
          : state === "behind" ? (
            <>
              behind {detail.base_ref}{" "}
              <button type="button" className="qrv-btn" disabled={disabled} title="Ask GitHub to update the PR branch from its base"
                onClick={() => run(key, "update", () => api.githubUpdatePrBranch(item.repo, item.number))}>{spin("update", "update branch")}</button>
            </>
          )
          : state === "dirty" ? `✗ conflicts with ${detail.base_ref}`
          : detail.mergeable === null ? "computing…" : state}
      </div>
      {state === "dirty" && (
        <div className="mq-conflicts">
          {conflicts.map((file) => <div key={file} className="mq-conflict">{file}</div>)}
          {detail.conflict_files.length > kShownConflicts && (
            <button type="button" className="link-btn" onClick={() => setShowAll(!showAll)}>
              {showAll ? "show fewer" : `show all ${detail.conflict_files.length} files`}
            </button>
          )}
          <div className="muted">rebase locally in a workspace to resolve</div>
        </div>
      )}
      <div className="mq-actions">
        <button type="button" className="qrv-btn" disabled={disabled} title="Merge this PR now, with the configured merge method"
          onClick={() => run(key, "merge", () => props.mergeNow(item.repo, item.number))}>{spin("merge", "merge now")}</button>
        {count > 1 && (
          <>
            <button type="button" className="qrv-btn" title="Move up" disabled={disabled || item.position === 0}
              onClick={() => run(key, "up", () => props.reorder(item.repo, item.number, item.position - 1))}>↑</button>
            <button type="button" className="qrv-btn" title="Move down" disabled={disabled || item.position >= count - 1}
              onClick={() => run(key, "down", () => props.reorder(item.repo, item.number, item.position + 1))}>↓</button>
          </>
        )}
        <button type="button" className="qrv-btn" disabled={disabled} title="Remove from queue"
          onClick={() => run(key, "remove", () => props.remove(item.repo, item.number))}>{spin("remove", "× remove")}</button>
      </div>
    </div>
  );
}

export function MergeQueuePage(props: MergeQueueActions) {
  const [details, setDetails] = useState<MergeQueueItemDetail[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [busy, setBusy] = useState<{ key: string; action: Action } | null>(null);
  const [cardErrors, setCardErrors] = useState<Record<string, string>>({});
  const folders = useRef<Record<string, string> | null>(null);
  const live = useRef(true);
  const { resolveFolders } = props;

  const inspect = useCallback(async () => {
    setRefreshing(true);
    if (folders.current === null) folders.current = await resolveFolders().catch(() => ({}));
    try {
      const rows = await api.mergeQueueInspect<MergeQueueItemDetail[]>(folders.current ?? {});
      if (!live.current) return;
      setDetails(Array.isArray(rows) ? rows : []);
      setLoadError(null);
    } catch (e) {
      if (live.current) setLoadError(messageOf(e));
    } finally {
      if (live.current) setRefreshing(false);
    }
  }, [resolveFolders]);

  useEffect(() => {
    live.current = true;
    void inspect();
    return () => {
      live.current = false;
    };
  }, [inspect]);

  const run = (key: string, action: Action, op: () => Promise<unknown>) => {
    if (busy) return;
    setBusy({ key, action });
    setCardErrors(({ [key]: _dropped, ...rest }) => rest);
    op().then(
      () => {
        if (!live.current) return;
        setBusy(null);
        void inspect();
      },
      (e) => {
        if (!live.current) return;
        setCardErrors((errors) => ({ ...errors, [key]: messageOf(e) }));
        setBusy(null);
      },
    );
  };

  if (details === null) {
    return <div className="pr-hub-empty">{loadError ? `couldn't inspect the queue — ${loadError}` : "inspecting queue…"}</div>;
  }
  if (details.length === 0) return <div className="pr-hub-empty">queue a merge from the Pull Requests tab</div>;
  return (
    <div className="mq-page">
      <div className="mq-toolbar">
        {loadError && <span className="pr-hub-error">couldn't refresh — {loadError}</span>}
        <button type="button" className="qrv-btn" disabled={refreshing} title="Re-inspect every queued PR" onClick={() => void inspect()}>
          {refreshing ? "refreshing…" : "↻ refresh"}
        </button>
      </div>
      {details.map((detail) => (
        <Card key={prKey(detail.item)} detail={detail} count={details.length} props={props} busy={busy}
          error={cardErrors[prKey(detail.item)]} run={run} />
      ))}
    </div>
  );
}
