// The one rename dialog of the interface.
import { useEffect, useRef, useState } from "react";
import { useFocusTrap } from "../../shared/useFocusTrap";

export interface RenameModalProps {
  title: string;
  initial: string;
  onConfirm: (text: string) => void;
  onCancel: () => void;
}

export function RenameModal({ title, initial, onConfirm, onCancel }: RenameModalProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  useFocusTrap(boxRef);
  const [text, setText] = useState(initial);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const confirm = () => {
    const t = text.trim();
    if (t) onConfirm(t);
  };
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div ref={boxRef} className="modal rename-modal" role="dialog" aria-modal="true" aria-label={title}>
        <button className="dialog-close" aria-label="Close" onClick={onCancel}>×</button>
        <div className="modal-eyebrow">RENAME</div>
        <h2 className="modal-title">{title}</h2>
        <input
          ref={input}
          className="rename-input"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              confirm();
            } else if (e.key === "Escape") {
              e.preventDefault();
              onCancel();
            }
          }}
        />
        <div className="modal-hints">
          <span>↵ save</span>
          <span>esc cancel</span>
        </div>
      </div>
    </div>
  );
}
