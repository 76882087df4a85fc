// Writes the prompt handed to a friend's agent. Sends the trimmed text once, then closes.
import { useEffect, useRef, useState } from "react";
import { useFocusTrap } from "../../shared/useFocusTrap";
import "./friends.css";

export interface TaskDialogProps {
  toLogin: string;
  toAvatar?: string | null;
  onSend: (text: string) => void;
  onClose: () => void;
}

export function TaskDialog({ toLogin, toAvatar, onSend, onClose }: TaskDialogProps) {
  const [text, setText] = useState("");
  const boxRef = useRef<HTMLDivElement>(null);
  const sent = useRef(false);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useFocusTrap(boxRef);

  const send = () => {
    const prompt = text.trim();
    if (!prompt || sent.current) return;
    sent.current = true;
    onSend(prompt);
    onClose();
  };

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      closeRef.current();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  const title = `Send task to ${toLogin}`;
  return (
    <div className="qrv-overlay" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div ref={boxRef} className="qrv-dialog task-dialog" role="dialog" aria-modal="true" aria-label={title}>
        <div className="task-step">HANDOFF</div>
        <h2 className="qrv-dialog-title task-title">
          {toAvatar && <img className="task-avatar" src={toAvatar} alt="" width={20} height={20} />}
          {title}
        </h2>
        <textarea
          className="task-text"
          rows={5}
          autoFocus
          placeholder="What should their agent work on?"
          value={text}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && (event.metaKey || event.ctrlKey)) {
              event.preventDefault();
              send();
            }
          }}
        />
        <div className="task-hint">⌘↵ to send</div>
        <div className="task-actions">
          <button type="button" className="qrv-btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="qrv-btn qrv-btn--primary" disabled={!text.trim()} onClick={send}>
            Send task
          </button>
        </div>
      </div>
    </div>
  );
}
