// The body of the sidebar's "Prompt Queue" section.
import { useState } from "react";
import type { QueueItemRow } from "../../api/records";
import { imageCount, imagesLabel, queueGroups, relativeTime } from "../../model/queueLogic";

export interface QueuePanelProps {
  queueItems: QueueItemRow[];
  onLaunch: (item: QueueItemRow, e: React.MouseEvent) => void;
  onEdit: (id: string, text: string) => void;
  onDelete: (id: string) => void;
}

function ImageChip({ item }: { item: QueueItemRow }) {
  const n = imageCount(item);
  return n > 0 ? <span className="chip queue-images">{imagesLabel(n)}</span> : null;
}

function QueuedRow({ item, onLaunch, onEdit, onDelete }: { item: QueueItemRow } & Omit<QueuePanelProps, "queueItems">) {
  const [editing, setEditing] = useState<string | null>(null);
  const save = () => {
    const t = (editing ?? "").trim();
    if (t && t !== item.text) onEdit(item.id, t);
    setEditing(null);
  };
  return (
    <div className="queue-row">
      {editing === null ? (
        <div
          className="queue-text"
          role="button"
          tabIndex={0}
          title="Click to edit"
          onClick={() => setEditing(item.text)}
          onKeyDown={(e) => {
            if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              setEditing(item.text);
            }
          }}
        >
          {item.text}
        </div>
      ) : (
        <textarea
          autoFocus
          rows={3}
          className="queue-edit"
          value={editing}
          onChange={(e) => setEditing(e.target.value)}
          onBlur={save}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
              e.preventDefault();
              save();
            } else if (e.key === "Escape") {
              e.preventDefault();
              setEditing(null);
            }
          }}
        />
      )}
      <div className="queue-meta">
        <ImageChip item={item} />
        <span className="spacer" />
        <button className="queue-launch" onClick={(e) => onLaunch(item, e)}>
          Launch →
        </button>
        <button className="icon-btn" aria-label="Delete queued prompt" onClick={() => onDelete(item.id)}>
          ×
        </button>
      </div>
    </div>
  );
}

export function QueuePanel({ queueItems, onLaunch, onEdit, onDelete }: QueuePanelProps) {
  const { queued, history } = queueGroups(queueItems);
  if (queued.length === 0 && history.length === 0) {
    return <div className="queue-empty muted">nothing queued — capture a prompt with +</div>;
  }
  return (
    <div className="queue-panel">
      {queued.map((item) => (
        <QueuedRow key={item.id} item={item} onLaunch={onLaunch} onEdit={onEdit} onDelete={onDelete} />
      ))}
      {history.length > 0 && (
        <>
          <div className="queue-divider">History</div>
          {history.map((item) => (
            <div key={item.id} className="queue-row history">
              <div className="queue-text">{item.text}</div>
              <div className="queue-meta">
                <ImageChip item={item} />
                {item.target_label && (
                  <span className="queue-target" title={item.target_label}>
                    {item.target_label}
                  </span>
                )}
                {item.launched_at != null && <span className="muted">{relativeTime(item.launched_at)}</span>}
              </div>
            </div>
          ))}
        </>
      )}
    </div>
  );
}
