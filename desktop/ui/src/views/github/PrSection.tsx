// The sidebar's pull-request section: the focused workspace's open pull requests, each opening the manager.
import { prKey, type PullRequest } from "./githubPoller";
import { shortError } from "./prLogic";

export interface PrSectionProps {
  connected: boolean;
  prs: PullRequest[];
  prError: string | null;
  hasWorkspace: boolean;
  onManage: (initialPr?: string) => void;
  onConnect: () => void;
  /** Starts a review agent per open pull request; and one for a single pull request. */
  onReviewAll?: () => void;
  onReview?: (pr: PullRequest) => void;
}

export function PrSection({ connected, prs, prError, hasWorkspace, onManage, onConnect, onReviewAll, onReview }: PrSectionProps) {
  if (!connected) {
    return (
      <div className="pr-section">
        <div className="muted">⊘ GitHub not connected</div>
        <button type="button" className="link-btn" onClick={onConnect}>connect in settings →</button>
      </div>
    );
  }
  return (
    <div className="pr-section">
      <div className="pr-section-actions">
        <button type="button" className="link-btn" onClick={() => onManage()}>Manage PRs</button>
        {onReviewAll && prs.length > 0 && (
          <button type="button" className="link-btn" title="Start a review agent for every open PR" onClick={onReviewAll}>Review all</button>
        )}
      </div>
      {prs.length === 0 ? (
        prError ? (
          <div className="pr-section-error" title={prError}>
            <div>⚠ couldn't load PRs</div>
            <div className="muted">{shortError(prError)}</div>
          </div>
        ) : (
          <div className="muted">No open PRs{hasWorkspace ? "" : " — select a workspace"}</div>
        )
      ) : (
        prs.map((pr) => (
          <div key={prKey(pr)} className="pr-section-row" role="button" tabIndex={0} data-pr={prKey(pr)}
            title={`Open PR #${pr.number} in the pull-request manager`} onClick={() => onManage(prKey(pr))}
            onKeyDown={(e) => {
              if (e.key === "Enter" || e.key === " ") {
                e.preventDefault();
                onManage(prKey(pr));
              }
            }}>
            <span className="pr-number">#{pr.number}</span> <span className="pr-title">{pr.title}</span>
            <span className="muted"> @{pr.author}</span>
            {onReview && (
              <button type="button" className="link-btn" title="Review this PR with an agent in its own worktree workspace"
                onClick={(e) => {
                  e.stopPropagation();
                  onReview(pr);
                }}>⇄ review</button>
            )}
          </div>
        ))
      )}
    </div>
  );
}
