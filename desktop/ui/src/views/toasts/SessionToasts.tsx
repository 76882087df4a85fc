// The card list at the window's corner: one card per request, its countdown paused while hovered.
import { useEffect, useState } from "react";
import { useStore } from "../../model/store";
import { dismissToast, kPromptPreview, kTitlePreview, kToastKinds, kToastSeconds, preview, toasts, type Toast } from "./toasts";
import "./toasts.css";

export function SessionToast({ toast, onDismiss, stepMs = 1000 }: { toast: Toast; onDismiss: () => void; stepMs?: number }) {
  const [left, setLeft] = useState(kToastSeconds);
  const [hover, setHover] = useState(false);
  const [chosen, setChosen] = useState(0);
  const tabs = toast.tabs ?? [];
  const count = tabs.length;

  useEffect(() => {
    if (count > 1) setLeft(kToastSeconds);
  }, [count]);

  useEffect(() => {
    if (hover) return;
    const timer = setInterval(() => setLeft((s) => s - 1), stepMs);
    return () => clearInterval(timer);
  }, [hover, stepMs]);

  useEffect(() => {
    if (left > 0) return;
    toast.onDecline();
    onDismiss();
  }, [left, toast, onDismiss]);

  const kind = kToastKinds[toast.kind];
  const active = count > 0 ? tabs[Math.min(chosen, count - 1)] : null;
  const who = active?.author || toast.fromLogin;
  return (
    <div className="qrv-toast" role="alertdialog" aria-label={`@${who} ${kind.label}`} onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}>
      <div className="qrv-toast-head">
        {toast.fromAvatar ? <img className="qrv-toast-avatar" src={toast.fromAvatar} alt="" /> : (
          <span className="qrv-toast-avatar">{who.charAt(0).toUpperCase()}</span>
        )}
        <span>@{who}</span> <span className="qrv-toast-icon">{kind.icon}</span>
      </div>
      {count > 1 && (
        <div className="qrv-toast-tabs" role="tablist">
          {tabs.map((tab, i) => (
            <button key={tab.label} type="button" role="tab" aria-selected={tab === active} onClick={() => setChosen(i)}>{tab.label}</button>
          ))}
        </div>
      )}
      <div className="qrv-toast-body">
        <div>{count > 1 ? `opened ${count} pull requests` : kind.label}</div>
        {toast.kind === "task_send" && toast.prompt && <div>“{preview(toast.prompt, kPromptPreview)}”</div>}
        {active && <div className="qrv-toast-title">{active.label} {preview(active.title, kTitlePreview)}</div>}
      </div>
      <div className="qrv-toast-actions">
        <button type="button" className="qrv-btn qrv-btn--primary" onClick={() => {
          if (active) active.onAccept();
          else toast.onAccept();
          onDismiss();
        }}>{kind.accept}</button>
        <button type="button" className="qrv-btn" onClick={() => {
          toast.onDecline();
          onDismiss();
        }}>{kind.decline}</button>
      </div>
      <div className="qrv-toast-bar" style={{ width: `${(Math.max(left, 0) / kToastSeconds) * 100}%` }} />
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
