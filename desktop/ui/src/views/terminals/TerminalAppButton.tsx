import { useEffect, useRef, useState, type MouseEvent } from "react";
import { createPortal } from "react-dom";
import type { TerminalApp } from "../../api/records";
import { openTerminalAt } from "../../api/commands";
import { messageOf } from "../../api/errors";
import {
  cachedTerminalApps, chooseTerminalApp, loadTerminalApps, onTerminalAppChoiceChange, preferredTerminalApp, terminalChoiceSettled,
} from "../../flows/terminalApps";

const kPickerWidth = 240;
const kWindowMargin = 8;

export interface Anchor {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// The product of the CSS zoom factors of an element and its ancestors, for web views that report
// unzoomed rectangles.
function cumulativeZoom(element: Element | null): number {
  let zoom = 1;
  for (let node = element; node; node = node.parentElement) {
    const value = parseFloat(window.getComputedStyle(node).getPropertyValue("zoom"));
    if (Number.isFinite(value) && value > 0) zoom *= value;
  }
  return zoom;
}

let reportsZoomedRects: boolean | null = null;

// Measures once whether this web view's rectangles already include CSS zoom.
function webViewReportsZoomedRects(): boolean {
  if (reportsZoomedRects !== null) return reportsZoomedRects;
  const probe = document.createElement("div");
  probe.style.cssText = "position:fixed;left:0;top:0;zoom:2;visibility:hidden";
  const child = document.createElement("div");
  child.style.cssText = "width:10px;height:10px";
  probe.appendChild(child);
  document.body.appendChild(probe);
  const width = child.getBoundingClientRect().width;
  probe.remove();
  reportsZoomedRects = width >= 15;
  return reportsZoomedRects;
}

function anchorOf(element: HTMLElement): Anchor {
  const rect = element.getBoundingClientRect();
  const factor = webViewReportsZoomedRects() ? 1 : cumulativeZoom(element);
  return { left: rect.left * factor, top: rect.top * factor, right: rect.right * factor, bottom: rect.bottom * factor };
}

function TerminalGlyph() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
      <rect x="1" y="2" width="14" height="12" rx="2" fill="none" stroke="currentColor" />
      <path d="M4 6l2.5 2L4 10M8 10.5h4" fill="none" stroke="currentColor" />
    </svg>
  );
}

export interface TerminalAppPickerProps {
  anchor: Anchor;
  apps: TerminalApp[];
  currentId: string | null;
  cwd: string;
  onPick: (app: TerminalApp) => void;
  onClose: () => void;
}

export function TerminalAppPicker({ anchor, apps, currentId, cwd, onPick, onClose }: TerminalAppPickerProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (event: globalThis.MouseEvent) => ref.current && !ref.current.contains(event.target as Node) && onClose();
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && onClose();
    document.addEventListener("mousedown", onDown, true);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [onClose]);

  const maxLeft = window.innerWidth - kPickerWidth - kWindowMargin;
  const left = Math.max(kWindowMargin, Math.min(anchor.right - kPickerWidth, maxLeft));
  return createPortal(
    <div ref={ref} className="qrv-terminal-picker" role="menu" aria-label="Open this folder in"
      style={{ position: "fixed", width: kPickerWidth, top: anchor.bottom + 6, left }}>
      <div className="qrv-terminal-picker-heading">Open folder in</div>
      {apps.map((app) => (
        <button key={app.id} type="button" role="menuitemradio" aria-checked={app.id === currentId}
          className="qrv-terminal-picker-item" onClick={() => onPick(app)}>
          {app.icon ? <img src={app.icon} alt="" width={16} height={16} /> : <span className="qrv-terminal-blank"><TerminalGlyph /></span>}
          <span>{app.name}</span>
          {app.id === currentId && <span className="qrv-terminal-check">✓</span>}
        </button>
      ))}
      <div className="qrv-terminal-picker-path" title={cwd}>{cwd}</div>
    </div>,
    document.body,
  );
}

export interface TerminalAppButtonProps {
  cwd: string;
  onError: (message: string) => void;
  className?: string;
}

export function TerminalAppButton({ cwd, onError, className }: TerminalAppButtonProps) {
  const [apps, setApps] = useState<TerminalApp[] | null>(cachedTerminalApps);
  const [, setChoiceVersion] = useState(0);
  const [anchor, setAnchor] = useState<Anchor | null>(null);

  useEffect(() => {
    let live = true;
    loadTerminalApps().then((list) => live && setApps(list));
    const stop = onTerminalAppChoiceChange(() => setChoiceVersion((v) => v + 1));
    return () => {
      live = false;
      stop();
    };
  }, []);

  if (!apps || apps.length === 0) return null;
  const current = preferredTerminalApp(apps)!;
  const settled = terminalChoiceSettled(apps);

  const open = (app: TerminalApp) =>
    openTerminalAt(app.id, cwd).catch((error) => onError(`Couldn't open ${app.name}: ${messageOf(error)}`));
  const showPicker = (event: MouseEvent<HTMLElement>) => setAnchor(anchorOf(event.currentTarget));

  return (
    <span className={className ? `qrv-terminal-button ${className}` : "qrv-terminal-button"}>
      <button type="button" className="qrv-icon-btn" disabled={!cwd}
        title={cwd ? `Open this folder in ${current.name}` : "No folder to open — this workspace has no repository"}
        aria-label={cwd ? `Open this folder in ${current.name}` : "No folder to open — this workspace has no repository"}
        onClick={(event) => (!settled && apps.length > 1 ? showPicker(event) : open(current))}
        onContextMenu={(event) => {
          event.preventDefault();
          showPicker(event);
        }}>
        {settled && current.icon ? <img src={current.icon} alt="" width={14} height={14} /> : <TerminalGlyph />}
      </button>
      <button type="button" className="qrv-icon-btn qrv-caret-btn" aria-label="Choose which terminal app opens"
        title="Choose which terminal app opens" onClick={showPicker}>
        ▾
      </button>
      {anchor && (
        <TerminalAppPicker anchor={anchor} apps={apps} currentId={settled ? current.id : null} cwd={cwd}
          onClose={() => setAnchor(null)}
          onPick={(app) => {
            chooseTerminalApp(app.id);
            setAnchor(null);
            open(app);
          }} />
      )}
    </span>
  );
}
