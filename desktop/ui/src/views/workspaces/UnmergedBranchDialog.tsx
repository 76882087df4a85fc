// Asks before a branch with commits found nowhere else is deleted with its worktree.
import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { useFocusTrap } from "../../shared/useFocusTrap";

export interface UnmergedBranchDialogProps {
  title: string;
  branch: string;
  unmerged: number;
  subject: string;
  onKeep: () => void;
  onDelete: () => void;
  onCancel: () => void;
}

export function UnmergedBranchDialog({ title, branch, unmerged, subject, onKeep, onDelete, onCancel }: UnmergedBranchDialogProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  useFocusTrap(boxRef);
  const keep = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    keep.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        onCancel();
      } else if (e.key === "Enter" && e.target === document.body) {
        e.preventDefault();
        onKeep();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onKeep, onCancel]);
  // On the page's body, so a dialog opened from the right rail covers the window.
  return createPortal(
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div ref={boxRef} className="modal" role="dialog" aria-modal="true" aria-label={title}>
        <h2 className="modal-title">{title}</h2>
        <p>
          Branch <b>{branch}</b> has {unmerged} commit{unmerged === 1 ? "" : "s"} that exist nowhere else — deleting the branch discards{" "}
          {unmerged === 1 ? "it" : "them"} permanently. {subject}
        </p>
        <div className="modal-footer">
          <button ref={keep} className="primary-btn" onClick={onKeep}>
            Keep branch
          </button>
          <button className="danger-btn" onClick={onDelete}>
            Delete branch
          </button>
          <button onClick={onCancel}>Cancel</button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
