// The card list at the window's corner: one card per request, its countdown paused while hovered. Every
// card ends in exactly one of its actions (accept, decline, or decline by running out) and its removal.
import { useEffect, useRef, useState } from "react";
import { useStore } from "../../model/store";
import { dismissToast, kTitlePreview, kToastKinds, kToastSeconds, preview, toasts, visibleControls, type Toast } from "./toasts";
import "./toasts.css";

export function SessionToast({ toast, onDismiss, stepMs = 1000 }: { toast: Toast; onDismiss: () => void; stepMs?: number }) {
  const [left, setLeft] = useState(kToastSeconds);
  const [hover, setHover] = useState(false);
  const [chosen, setChosen] = useState(0);
  const settled = useRef(false);
  const tabs = toast.tabs ?? [];
  const count = tabs.length;
  const expired = left <= 0;

  const settle = (action: () => void) => {
    if (settled.current) return;
    settled.current = true;
    action();
    onDismiss();
  };
  const settleRef = useRef(settle);
  settleRef.current = settle;

  useEffect(() => {
    if (count > 1) setLeft(kToastSeconds);
  }, [count]);

  // A new tab count restarts the steps too, so a restarted countdown has its full 45 steps.
  useEffect(() => {
    if (hover || expired) return;
    const timer = setInterval(() => setLeft((s) => Math.max(0, s - 1)), stepMs);
    return () => clearInterval(timer);
  }, [hover, expired, count, stepMs]);

  useEffect(() => {
    if (expired) settleRef.current(() => toast.onDecline());
  }, [expired, toast]);

  const kind = kToastKinds[toast.kind];
  const active = count > 0 ? tabs[Math.min(chosen, count - 1)] : null;
  const who = active?.author || toast.fromLogin;
  return (
    <div className="qrv-toast" role="alertdialog" aria-label={`@${who} ${kind.label}`} data-kind={toast.kind}
      onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}>
      <div className="qrv-toast-head">
        {toast.fromAvatar ? <img className="qrv-toast-avatar" src={toast.fromAvatar} alt="" /> : (
          <span className="qrv-toast-avatar">{who.charAt(0).toUpperCase()}</span>
        )}
        <span>@{who}</span> <span className="qrv-toast-icon" aria-hidden="true">{kind.icon}</span>
      </div>
      {count > 1 && (
        <div className="qrv-toast-tabs" role="tablist">
          {tabs.map((tab, i) => (
            <button key={`${i}:${tab.label}`} type="button" role="tab" aria-selected={tab === active} onClick={() => setChosen(i)}>
              {tab.label}
            </button>
          ))}
        </div>
      )}
      <div className="qrv-toast-body">
        <div>{count > 1 ? `opened ${count} pull requests` : kind.label}</div>
        {toast.kind === "task_send" && toast.prompt && (
          <div className="qrv-toast-prompt" tabIndex={0} aria-label="Task prompt">
            “{visibleControls(toast.prompt)}”
          </div>
        )}
        {active && <div className="qrv-toast-title">{active.label} {preview(active.title, kTitlePreview)}</div>}
      </div>
      <div className="qrv-toast-actions">
        <button type="button" className="qrv-btn qrv-btn--primary"
          onClick={() => settle(() => (active ? active.onAccept() : toast.onAccept()))}>
          {kind.accept}
        </button>
        <button type="button" className="qrv-btn" onClick={() => settle(() => toast.onDecline())}>
          {kind.decline}
        </button>
      </div>
      <div className="qrv-toast-bar" style={{ width: `${(left / kToastSeconds) * 100}%` }} />
    </div>
  );
}

export function SessionToastStack() {
  const list = useStore(toasts, (s) => s);
  if (list.length === 0) return null;
  return (
    <div className="qrv-toast-stack">
      {list.map((toast) => <SessionToast key={toast.id} toast={toast} onDismiss={() => dismissToast(toast.id)} />)}
    </div>
  );
}
