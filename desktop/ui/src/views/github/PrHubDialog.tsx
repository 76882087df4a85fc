// The pull-request manager: the open pull requests beside the selected one's branches, checks, reviews and
// diff, with approve and open on GitHub. Rows and the selection are keyed by repo and number, so pull
// requests of different repositories never mix.
import { memo, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import * as api from "../../api";
import { messageOf } from "../../api/errors";
import { DialogCloseButton } from "../../shared/DialogCloseButton";
import { useFocusTrap } from "../../shared/useFocusTrap";
import { DiffView } from "../git/DiffView";
import { prKey, prPage, type PullRequest } from "./githubPoller";
import { MergeQueuePage, type MergeQueueActions } from "./MergeQueuePage";
import { approvedBy, checkKind, kChipGlyph, relativeAge, reviewLabel, type PrDetails } from "./prLogic";
import type { MergeQueueItem } from "./prWatch";

export interface PrHubProps {
  prs: PullRequest[];
  prError: string | null;
  /** The key (repo#number) of the pull request to select first. */
  initialPr?: string;
  ghUser: string | null;
  onClose: () => void;
  onApprove: (repo: string, number: number) => Promise<void>;
  onOpenUrl: (url: string) => Promise<unknown>;
  /** The page's merge queue and its actions; without them the dialog has no queue tab. */
  queue?: {
    items: MergeQueueItem[];
    add: (pr: PullRequest) => Promise<void>;
    actions: Omit<MergeQueueActions, "openPr" | "openUrl" | "ghUser" | "approve">;
  };
  initialView?: "prs" | "queue";
  /** Starts a review agent on the pull request in its own review workspace. */
  onReview?: (pr: PullRequest) => void;
  onReviewAll?: () => void;
  /** The pull request whose review is being started. */
  reviewingPr?: number | null;
  /** Stored agent reviews by PR key. */
  summaries?: Record<string, { summary: string; updated_at: string; pane_id: string | null }>;
}

// Queues the shown pull request, or shows its place in the queue.
function QueueControl({ pr, items, add, onShowQueue, onError }: {
  pr: PullRequest;
  items: MergeQueueItem[];
  add: (pr: PullRequest) => Promise<void>;
  onShowQueue: () => void;
  onError: (text: string | null) => void;
}) {
  const [adding, setAdding] = useState(false);
  const queued = items.find((item) => item.repo === pr.repo && item.number === pr.number);
  if (queued) {
    return (
      <button type="button" className="mq-chip mq-queued" title="Waiting in the merge queue — click to manage it" onClick={onShowQueue}>
        in merge queue · #{queued.position + 1} ↗
      </button>
    );
  }
  return (
    <button type="button" className="qrv-btn" title="Add to the merge queue — merges automatically once approved and green, in order"
      onClick={() => {
        if (adding) return;
        setAdding(true);
        onError(null);
        add(pr).catch((e) => onError(messageOf(e))).finally(() => setAdding(false));
      }}>
      {adding ? <span className="spinner" aria-label="queueing" /> : "⇥ queue merge"}
    </button>
  );
}

function PrDetail({ pr, ghUser, onApprove, onOpenUrl, queue, onShowQueue, onReview, reviewingPr, summaries }: { pr: PullRequest; onShowQueue: () => void } &
  Pick<PrHubProps, "ghUser" | "onApprove" | "onOpenUrl" | "queue" | "onReview" | "reviewingPr" | "summaries">) {
  const [details, setDetails] = useState<PrDetails | null>(null);
  const [detailsError, setDetailsError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const [approving, setApproving] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    api.githubPrDetails<PrDetails>(pr.repo, pr.number).then(
      (d) => {
        if (!live) return;
        setDetails(d);
        setDetailsError(null);
      },
      (e) => live && setDetailsError(messageOf(e)),
    );
    return () => {
      live = false;
    };
  }, [pr.repo, pr.number, reload]);

  const head = details?.head_ref || pr.head_ref;
  const page = prPage(pr);
  const approved = approvedBy(details, ghUser);
  const who = ghUser ? "@" + ghUser : "the connected user";

  const approve = async () => {
    setActionError(null);
    setApproving(true);
    try {
      await onApprove(pr.repo, pr.number);
      setReload((n) => n + 1);
    } catch (e) {
      setActionError(messageOf(e));
    } finally {
      setApproving(false);
    }
  };

  const age = pr.updated_at ? relativeAge(pr.updated_at) : "";
  return (
    <div className="pr-detail" data-pr={prKey(pr)}>
      <div className="pr-detail-title">
        <span className="pr-number">#{pr.number}</span> <span className="pr-title">{pr.title}</span>
        <div className="pr-actions">
          <button type="button" className="qrv-btn" disabled={approved || approving} onClick={() => void approve()}
            title={approved ? `Already approved as ${who}` : `Submit an approving review as ${who}`}>
            {approving ? <span className="spinner" aria-label="approving" /> : approved ? "✓ approved" : "✓ approve"}
          </button>
          <button type="button" className="qrv-btn" title="Open on GitHub"
            onClick={() => void onOpenUrl(page).catch((e) => console.error("could not open the pull request", e))}>
            ↗ Open on GitHub
          </button>
          {onReview && (
            <button type="button" className="qrv-btn"
              title={reviewingPr === pr.number ? "Checking out branch and starting agent…"
                : `Check out ${pr.head_ref || `PR #${pr.number}`} and start an agent to review it`}
              onClick={() => reviewingPr == null && onReview(pr)}>
              {reviewingPr === pr.number ? <span className="spinner" aria-label="starting review" /> : "⇄ review"}
            </button>
          )}
          {queue && <QueueControl pr={pr} items={queue.items} add={queue.add} onShowQueue={onShowQueue} onError={setActionError} />}
        </div>
      </div>
      <div className="pr-meta">@{pr.author}{age && ` · ${age}`}</div>
      {actionError && <div className="qrv-row-error" role="alert">{actionError}</div>}
      {(head || details?.base_ref) && (
        <div className="pr-branches" title="source branch → target branch">
          {head || "unknown"} → {details ? details.base_ref || "…" : "…"}
        </div>
      )}
      <div className="pr-status">
        {detailsError !== null ? (
          <span className="pr-status-error">couldn't load checks — {detailsError}</span>
        ) : (
          details && (
            <>
              {details.checks.map((run, i) => {
                const kind = checkKind(run);
                return (
                  <span key={`c${i}`} className={`pr-chip pr-chip--${kind}`} data-kind={kind}
                    title={`${run.name}: ${run.conclusion ?? run.status}`}>
                    {kChipGlyph[kind]} {run.name}
                  </span>
                );
              })}
              {details.reviews.map((review, i) => (
                <span key={`r${i}`} className={`pr-chip pr-review--${review.state.toLowerCase()}`} title={review.body}>
                  {reviewLabel(review)}
                </span>
              ))}
            </>
          )
        )}
      </div>
      {summaries?.[prKey(pr)] && (
        <div className="pr-agent-review">
          <div className="mq-label">AGENT REVIEW <span className="muted">{relativeAge(summaries[prKey(pr)].updated_at)}</span></div>
          <div className="pr-agent-review-text">{summaries[prKey(pr)].summary}</div>
        </div>
      )}
      <DiffView key={prKey(pr)} load={() => api.githubPrDiff<string>(pr.repo, pr.number)} externalUrl={page + "/files"}
        emptyMessage="This pull request has no file changes." />
    </div>
  );
}

// One row of the list. Its props are the record and two flags, so a row whose pull request, selection and
// review spinner are unchanged is skipped when the dialog draws again.
const PrRow = memo(function PrRow({ pr, selected, reviewing, onSelect }: {
  pr: PullRequest;
  selected: boolean;
  reviewing: boolean;
  onSelect: (key: string) => void;
}) {
  const key = prKey(pr);
  const age = pr.updated_at ? relativeAge(pr.updated_at) : "";
  return (
    <div role="option" aria-selected={selected} data-pr={key}
      className={selected ? "pr-row pr-row--on" : "pr-row"} onClick={() => onSelect(key)}>
      <div>{`#${pr.number} ${pr.title}`}{reviewing && <span className="spinner" aria-label="starting review" />}</div>
      <div className="pr-row-meta">{`@${pr.author}${pr.head_ref ? ` · ${pr.head_ref}` : ""}${age ? ` · ${age}` : ""}`}</div>
    </div>
  );
});

// Rows drawn when the dialog opens, over three screens of them at its tallest; more are drawn as the list
// is scrolled towards their end, so opening over a thousand pull requests costs what fifty do. The space
// of the rows not drawn yet is kept at an estimated height, so the scroll bar reads about right.
const kRowBatch = 50;
const kRowHeightEstimate = 48;

function useDrawnRows(list: RefObject<HTMLDivElement>, rest: RefObject<HTMLDivElement>, total: number, selectedIndex: number) {
  const [drawn, setDrawn] = useState(kRowBatch);
  // The selected row is always drawn, wherever it sits.
  const count = Math.min(total, Math.max(drawn, selectedIndex + 1));
  const grow = () => {
    const box = list.current;
    const spare = rest.current;
    if (!box || !spare || box.clientHeight === 0) return;
    // How far the space of the undrawn rows reaches into the visible part of the list, and a batch beyond.
    const into = box.getBoundingClientRect().bottom - spare.getBoundingClientRect().top;
    if (into < -box.clientHeight) return;
    const more = Math.ceil(Math.max(0, into) / kRowHeightEstimate) + kRowBatch;
    setDrawn((n) => Math.max(n, count) + more);
  };
  // A tall window may show the undrawn space without a scroll.
  useLayoutEffect(grow, [count, total]);
  return { count, grow };
}

export function PrHubDialog(props: PrHubProps) {
  const { prs, prError } = props;
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box);
  const [selected, setSelected] = useState<string | null>(() =>
    props.initialPr && prs.some((p) => prKey(p) === props.initialPr) ? props.initialPr : prs[0] ? prKey(prs[0]) : null,
  );

  // The selection follows the list: gone rows give way to the first one.
  useEffect(() => {
    if (prs.length === 0) {
      if (selected !== null) setSelected(null);
    } else if (selected === null || !prs.some((p) => prKey(p) === selected)) {
      setSelected(prKey(prs[0]));
    }
  }, [prs, selected]);

  const onClose = props.onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);

  const [view, setView] = useState<"prs" | "queue">(props.queue ? props.initialView ?? "prs" : "prs");
  const selectedIndex = prs.findIndex((p) => prKey(p) === selected);
  const current = selectedIndex >= 0 ? prs[selectedIndex] : null;
  const list = useRef<HTMLDivElement>(null);
  const rest = useRef<HTMLDivElement>(null);
  const rows = useDrawnRows(list, rest, prs.length, selectedIndex);
  const queueCount = props.queue?.items.length ?? 0;
  const openPr = (repo: string, number: number) => {
    setSelected(prKey({ repo, number }));
    setView("prs");
  };
  return (
    <div className="modal-overlay" onClick={onClose}>
      <div ref={box} className="modal pr-hub" role="dialog" aria-modal="true" aria-label="Pull requests and merge queue"
        onClick={(e) => e.stopPropagation()}>
        <div className="pr-hub-head" role="tablist">
          <button type="button" role="tab" aria-selected={view === "prs"} onClick={() => setView("prs")}
            className={view === "prs" ? "pr-hub-tab pr-hub-tab--on" : "pr-hub-tab"}>PULL REQUESTS{prs.length > 0 ? ` · ${prs.length}` : ""}</button>
          {props.queue && (
            <button type="button" role="tab" aria-selected={view === "queue"} onClick={() => setView("queue")}
              className={view === "queue" ? "pr-hub-tab pr-hub-tab--on" : "pr-hub-tab"}>MERGE QUEUE{queueCount > 0 ? ` · ${queueCount}` : ""}</button>
          )}
          <span className="pr-hub-title">{view === "queue" ? "Merge Queue" : prs[0]?.repo ?? "Pull Requests"}</span>
          <DialogCloseButton onClose={onClose} />
        </div>
        {view === "queue" && props.queue ? (
          <MergeQueuePage {...props.queue.actions} ghUser={props.ghUser} approve={props.onApprove} openPr={openPr} openUrl={props.onOpenUrl} />
        ) : prs.length === 0 ? (
          <div className="pr-hub-empty">{prError ? "nothing loaded yet" : "no open pull requests on this repo"}</div>
        ) : (
          <div className="pr-hub-body">
            <div ref={list} className="pr-hub-list" role="listbox" aria-label="Open pull requests" onScroll={rows.grow}>
              {prError && <div className="pr-hub-error">couldn't refresh — {prError}</div>}
              {prs.slice(0, rows.count).map((pr) => {
                const key = prKey(pr);
                return <PrRow key={key} pr={pr} selected={key === selected} reviewing={props.reviewingPr === pr.number} onSelect={setSelected} />;
              })}
              {rows.count < prs.length && (
                <div ref={rest} className="pr-hub-rest" aria-hidden="true" style={{ height: (prs.length - rows.count) * kRowHeightEstimate }} />
              )}
              {props.onReviewAll && prs.length >= 2 && (
                <button type="button" className="qrv-btn" onClick={props.onReviewAll}>+ Review all with agents</button>
              )}
            </div>
            <div className="pr-hub-detail">
              {current ? (
                <PrDetail key={prKey(current)} pr={current} ghUser={props.ghUser} onApprove={props.onApprove} onOpenUrl={props.onOpenUrl}
                  queue={props.queue} onShowQueue={() => setView("queue")} onReview={props.onReview}
                  reviewingPr={props.reviewingPr} summaries={props.summaries} />
              ) : (
                <div className="pr-hub-empty">Select a pull request to see its diff.</div>
              )}
            </div>
          </div>
        )}
        <div className="pr-hub-foot"><kbd>esc</kbd> close</div>
      </div>
    </div>
  );
}
