// The pull-request manager: the open pull requests beside the selected one's branches, checks, reviews and
// diff, with approve and open on GitHub. Rows and the selection are keyed by repo and number, so pull
// requests of different repositories never mix.
import { useEffect, useRef, useState } from "react";
import * as api from "../../api";
import { messageOf } from "../../api/errors";
import { DialogCloseButton } from "../../shared/DialogCloseButton";
import { useFocusTrap } from "../../shared/useFocusTrap";
import { DiffView } from "../git/DiffView";
import { prKey, prPage, type PullRequest } from "./githubPoller";
import { approvedBy, checkKind, kChipGlyph, relativeAge, reviewLabel, type PrDetails } from "./prLogic";

export interface PrHubProps {
  prs: PullRequest[];
  prError: string | null;
  /** The key (repo#number) of the pull request to select first. */
  initialPr?: string;
  ghUser: string | null;
  onClose: () => void;
  onApprove: (repo: string, number: number) => Promise<void>;
  onOpenUrl: (url: string) => Promise<unknown>;
}

function PrDetail({ pr, ghUser, onApprove, onOpenUrl }: { pr: PullRequest } & Pick<PrHubProps, "ghUser" | "onApprove" | "onOpenUrl">) {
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
      <DiffView key={prKey(pr)} load={() => api.githubPrDiff<string>(pr.repo, pr.number)} externalUrl={page + "/files"}
        emptyMessage="This pull request has no file changes." />
    </div>
  );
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

  const current = prs.find((p) => prKey(p) === selected) ?? null;
  return (
    <div className="modal-overlay" onClick={onClose}>
      <div ref={box} className="modal pr-hub" role="dialog" aria-modal="true" aria-label="Pull requests and merge queue"
        onClick={(e) => e.stopPropagation()}>
        <div className="pr-hub-head">
          <span className="pr-hub-tab pr-hub-tab--on">PULL REQUESTS{prs.length > 0 ? ` · ${prs.length}` : ""}</span>
          <span className="pr-hub-title">{prs[0]?.repo ?? "Pull Requests"}</span>
          <DialogCloseButton onClose={onClose} />
        </div>
        {prs.length === 0 ? (
          <div className="pr-hub-empty">{prError ? "nothing loaded yet" : "no open pull requests on this repo"}</div>
        ) : (
          <div className="pr-hub-body">
            <div className="pr-hub-list" role="listbox" aria-label="Open pull requests">
              {prError && <div className="pr-hub-error">couldn't refresh — {prError}</div>}
              {prs.map((pr) => {
                const key = prKey(pr);
                const age = pr.updated_at ? relativeAge(pr.updated_at) : "";
                return (
                  <div key={key} role="option" aria-selected={key === selected} data-pr={key}
                    className={key === selected ? "pr-row pr-row--on" : "pr-row"} onClick={() => setSelected(key)}>
                    <div>#{pr.number} {pr.title}</div>
                    <div className="pr-row-meta">
                      @{pr.author}{pr.head_ref && ` · ${pr.head_ref}`}{age && ` · ${age}`}
                    </div>
                  </div>
                );
              })}
            </div>
            <div className="pr-hub-detail">
              {current ? (
                <PrDetail key={prKey(current)} pr={current} ghUser={props.ghUser} onApprove={props.onApprove} onOpenUrl={props.onOpenUrl} />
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
