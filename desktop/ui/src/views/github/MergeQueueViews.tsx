// The merge queue at a glance: the sidebar section "Merge Queue" and the status-bar indicator of its head.
// Both follow the page's one copy of the queue at once and open the queue page of the pull-request manager.
import { prKey } from "./githubPoller";
import { headLabel, type MergeQueueItem } from "./prWatch";

export function mergeQueueTitle(queue: MergeQueueItem[]): string {
  return queue.length > 0 ? `Merge Queue ${queue.length}` : "Merge Queue";
}

export function MergeQueueSection({ queue, onOpen }: { queue: MergeQueueItem[]; onOpen: () => void }) {
  if (queue.length === 0) return <div className="muted">no queued merges — queue one from the PR manager</div>;
  return (
    <div className="mq-section">
      {queue.map((item) => (
        <div key={prKey(item)} className="mq-section-row" role="button" tabIndex={0} data-pr={prKey(item)}
          title={item.note ?? `${prKey(item)} — ${item.title}`} onClick={onOpen}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              onOpen();
            }
          }}>
          <span className="mq-position">{item.position + 1}</span> <span>{prKey(item)}</span>{" "}
          <span className={`mq-chip mq-status--${item.status}`}>{item.status.replace(/_/g, " ")}</span>
        </div>
      ))}
    </div>
  );
}

export function QueueIndicator({ queue, onOpen }: { queue: MergeQueueItem[]; onOpen: () => void }) {
  const head = queue[0];
  if (!head) return null;
  const label = headLabel(head);
  return (
    <button type="button" className={`mq-indicator mq-status--${head.status}`} onClick={onOpen}
      title={`Merge queue — next: ${prKey(head)} (${label})`}>
      ⇥ {queue.length} · {label}
    </button>
  );
}
