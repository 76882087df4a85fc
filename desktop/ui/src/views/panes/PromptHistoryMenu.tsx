// The menu under a pane's intent button: the prompts captured from the pane, newest first.
import { useEffect, useRef } from "react";

export interface PromptHistoryMenuProps {
  anchor: DOMRect;
  history: string[];
  onPick: (text: string) => void;
  onClose: () => void;
  /** The button that opened the menu; a press on it is its own toggle, not an outside press. */
  owner: HTMLElement | null;
}

const kWidth = 360;
const kEdge = 8;

export function historyMenuLeft(anchorLeft: number, windowWidth: number): number {
  return Math.max(kEdge, Math.min(anchorLeft, windowWidth - kWidth - kEdge));
}

export function PromptHistoryMenu({ anchor, history, onPick, onClose, owner }: PromptHistoryMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!ref.current?.contains(t) && !owner?.contains(t)) onClose();
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [onClose, owner]);
  const newest = [...history].reverse();
  return (
    <div
      ref={ref}
      className="context-menu prompt-history"
      role="menu"
      style={{ position: "fixed", width: kWidth, left: historyMenuLeft(anchor.left, window.innerWidth), top: anchor.bottom + 4 }}
    >
      <div className="modal-eyebrow">Prompt history</div>
      {newest.length === 0 ? (
        <div className="muted">No prompts captured yet</div>
      ) : (
        newest.map((text, i) => (
          <div key={i} role="menuitem" className="context-menu-item" onClick={() => onPick(text)}>
            <span className="context-menu-label">{text}</span>
          </div>
        ))
      )}
    </div>
  );
}
