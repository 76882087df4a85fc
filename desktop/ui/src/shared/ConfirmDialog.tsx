import { useEffect, useId, useRef, type ReactNode } from "react";
import { DialogCloseButton } from "./DialogCloseButton";
import { useFocusTrap } from "./useFocusTrap";

export interface ConfirmDialogProps {
  title: string;
  message: ReactNode;
  confirmLabel: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({ title, message, confirmLabel, danger = false, onConfirm, onCancel }: ConfirmDialogProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const titleId = useId();
  const answered = useRef(false);
  useFocusTrap(boxRef);

  // The window-wide Enter and the focused confirm button both see one press: answer once only.
  const answer = (confirmed: boolean) => {
    if (answered.current) return;
    answered.current = true;
    (confirmed ? onConfirm : onCancel)();
  };
  const answerRef = useRef(answer);
  answerRef.current = answer;

  useEffect(() => {
    confirmRef.current?.focus();
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        answerRef.current(false);
      } else if (event.key === "Enter") {
        event.preventDefault();
        answerRef.current(true);
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  return (
    <div className="qrv-overlay" onMouseDown={(event) => event.target === event.currentTarget && answer(false)}>
      <div ref={boxRef} className="qrv-dialog qrv-confirm" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <DialogCloseButton onClose={() => answer(false)} />
        <h2 id={titleId} className="qrv-dialog-title">
          {title}
        </h2>
        <div className="qrv-confirm-message">{message}</div>
        <div className="qrv-confirm-actions">
          <button
            ref={confirmRef}
            type="button"
            className={danger ? "qrv-btn qrv-btn--danger" : "qrv-btn qrv-btn--primary"}
            onClick={() => answer(true)}
          >
            {confirmLabel}
          </button>
          <button type="button" className="qrv-btn" onClick={() => answer(false)}>
            Cancel
          </button>
        </div>
        <div className="qrv-key-hints">
          <kbd>esc</kbd> cancel <kbd>↵</kbd> confirm
        </div>
      </div>
    </div>
  );
}
