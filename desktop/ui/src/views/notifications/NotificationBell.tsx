// The title-bar bell: agents waiting for the user first, then the recent notifications. Opening it marks
// the priority entries so far as read.
import { useEffect, useRef, useState } from "react";
import type { Notification } from "../../model/notificationStore";
import { ageText, badgeLabel, entryTooltip, kShownEntries, withoutRepeats, type WaitingAgent } from "./bellLogic";
import "./notifications.css";

export interface NotificationBellProps {
  notifications: readonly Notification[];
  unread: number;
  waiting: readonly WaitingAgent[];
  onOpened: () => void;
  onOpenUrl: (url: string) => void;
  onOpenPane: (workspaceId: string, paneId: string) => void;
  now?: () => number;
  /** The focused workspace's pull request and its checks. */
  pr?: BellPullRequest | null;
}

export interface BellPullRequest {
  number: number;
  title: string;
  url: string;
  state: string;
  label: string;
  overall: string;
  /** "ann wants to merge 2 commits into main from feat", when the author is known. */
  wants: string | null;
  /** "+12 -3", when anything changed. */
  changes: string | null;
  summary: string | null;
  runs: { name: string; result: string; status: string; url: string | null }[];
}

const kGlyphs: Record<string, string> = { info: "•", running: "◌", success: "✓", failure: "✕" };

export function NotificationBell(props: NotificationBellProps) {
  const { notifications, unread, waiting } = props;
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    window.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const toggle = () => {
    if (!open) props.onOpened();
    setOpen(!open);
  };
  const choose = (n: Notification) => {
    if (n.url) props.onOpenUrl(n.url);
    else if (n.workspaceId && n.paneId) props.onOpenPane(n.workspaceId, n.paneId);
    setOpen(false);
  };

  const pr = props.pr ?? null;
  const label = badgeLabel(waiting, notifications, pr?.label ?? null);
  const tooltip = waiting.length > 0 ? waiting.map((w) => `${w.name} · ${w.workspaceName}`).join("\n") : pr?.title ?? "Notifications";
  const entries = withoutRepeats(notifications);
  const now = (props.now ?? Date.now)();

  return (
    <div className="qrv-bell" ref={box}>
      <button type="button" className="qrv-bell-badge" data-attention={waiting.length > 0} title={tooltip} onClick={toggle}>
        <span className="qrv-bell-icon" data-muted={waiting.length === 0 && unread === 0}>
          🔔{waiting.length > 0 ? <b className="qrv-bell-count">{waiting.length}</b> : unread > 0 && <b className="qrv-bell-count">{unread}</b>}
        </span>
        {waiting.length === 0 && <span className="qrv-bell-label">{label}</span>}
      </button>
      {open && (
        <div className="qrv-bell-popover" role="dialog" aria-label="Notifications">
          {waiting.length > 0 && (
            <section>
              <h4>Waiting on you</h4>
              {waiting.map((w) => (
                <button type="button" key={w.paneId} className="qrv-bell-row" onClick={() => {
                  props.onOpenPane(w.workspaceId, w.paneId);
                  setOpen(false);
                }}>
                  <span className="qrv-bell-text">{w.name} needs input</span>
                  <span className="qrv-bell-detail">{w.workspaceName}</span>
                </button>
              ))}
            </section>
          )}
          {pr && (
            <section className="qrv-bell-pr" data-result={pr.overall}>
              <span className="qrv-badge">{pr.state}</span>{" "}
              <button type="button" className="link-btn" disabled={!pr.url} onClick={() => props.onOpenUrl(pr.url)}>{pr.title} #{pr.number}</button>
              {pr.wants && <div className="qrv-bell-detail">{pr.wants}</div>}
              {pr.changes && <div className="qrv-bell-detail">{pr.changes}</div>}
              {pr.summary && <div className="qrv-bell-detail">{kGlyphs[pr.overall] ?? kGlyphs.info} {pr.summary}</div>}
              {pr.runs.map((run, i) => (
                <button type="button" key={i} className="qrv-bell-row" data-status={run.result} disabled={!run.url}
                  onClick={() => run.url && props.onOpenUrl(run.url)}>
                  <span className="qrv-bell-glyph">{kGlyphs[run.result] ?? kGlyphs.info}</span>
                  <span className="qrv-bell-text">{run.name}</span>
                  <span className="qrv-bell-detail">{run.status}</span>
                </button>
              ))}
              <button type="button" className="qrv-btn" disabled={!pr.url} onClick={() => props.onOpenUrl(pr.url)}>Open on GitHub</button>
            </section>
          )}
          {entries.length > 0 ? (
            <section>
              <h4>{pr ? "Recent activity" : "Notifications"}</h4>
              {entries.slice(0, kShownEntries).map((n) => (
                <button type="button" key={n.id} className="qrv-bell-row" data-status={n.status} title={entryTooltip(n)}
                  disabled={!n.url && !(n.workspaceId && n.paneId)} onClick={() => choose(n)}>
                  <span className="qrv-bell-glyph">{kGlyphs[n.status] ?? kGlyphs.info}</span>
                  <span className="qrv-bell-text">{n.text}</span>
                  {n.detail && <span className="qrv-bell-detail">{n.detail}</span>}
                  <span className="qrv-bell-age">{ageText(n.time, now)}</span>
                </button>
              ))}
              {entries.length > kShownEntries && <div className="qrv-bell-more">+{entries.length - kShownEntries} earlier</div>}
            </section>
          ) : pr ? null : (
            <div className="qrv-bell-empty">Nothing yet — PR checks and agent updates show up here.</div>
          )}
        </div>
      )}
    </div>
  );
}
