// One workspace in the sidebar: name, badges, meta line, aggregate status light; drag to reorder.
import { useRef } from "react";
import type { WorkspaceController } from "../../model/controller";
import { isSharedSession, type WorkspaceModel } from "../../model/records";
import { useStore } from "../../model/store";
import { cardMeta, statusLook, workspaceStatus } from "./sidebarLogic";
import { spawnAgentInWorkspace } from "../../flows/spawn";
import { fireAndForget } from "../../api/errors";

const kDragStartPx = 4;

interface CardProps {
  c: WorkspaceController;
  ws: WorkspaceModel;
  index: number;
  focused: boolean;
  dragging: boolean;
  draggedOver: boolean;
  onDragStart: (index: number) => void;
  onDragEnd: () => void;
}

export function WorkspaceCard({ c, ws, index, focused, dragging, draggedOver, onDragStart, onDragEnd }: CardProps) {
  const map = useStore(c.store, (s) => s.repoMaps[ws.id]);
  const press = useRef<{ x: number; y: number; started: boolean } | null>(null);
  const swallowClick = useRef(false);
  const status = workspaceStatus(ws);
  const look = statusLook(status);
  const attention = !focused && ws.panes.some((p) => p.status === "awaiting_input" || p.status === "blocked");
  const classes = [
    "workspace-card",
    focused && "focused",
    attention && "attention",
    ws.copilot && "copilot",
    ws.observe && "observe",
    ws.prReview && "pr-review",
    dragging && "dragging",
    draggedOver && "drag-over",
  ]
    .filter(Boolean)
    .join(" ");
  const closeLabel = ws.copilot ? "End Co-pilot Session" : ws.observe ? "Stop Observing" : "Close Workspace";
  return (
    <div
      className={classes}
      data-card-index={index}
      role="button"
      tabIndex={0}
      aria-label={"Workspace " + ws.name}
      style={{ ["--accent" as string]: ws.accentColor }}
      onPointerDown={(e) => {
        if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
        press.current = { x: e.clientX, y: e.clientY, started: false };
      }}
      onPointerMove={(e) => {
        const p = press.current;
        if (!p || p.started || Math.hypot(e.clientX - p.x, e.clientY - p.y) < kDragStartPx) return;
        p.started = true;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        onDragStart(index);
      }}
      onPointerUp={() => {
        if (press.current?.started) {
          swallowClick.current = true;
          onDragEnd();
        }
        press.current = null;
      }}
      onPointerCancel={() => {
        if (press.current?.started) onDragEnd();
        press.current = null;
      }}
      onClick={() => {
        if (swallowClick.current) {
          swallowClick.current = false;
          return;
        }
        c.selectWorkspace(ws.id);
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          c.selectWorkspace(ws.id);
        }
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        c.setMenu({
          x: e.clientX,
          y: e.clientY,
          items: [
            { label: "New Agent Here", onClick: () => fireAndForget(spawnAgentInWorkspace(c, ws.id), "starting an agent") },
            { divider: true },
            { label: "Rename Workspace…", onClick: () => c.setOverlay({ kind: "rename-workspace", workspaceId: ws.id, name: ws.name }) },
            { label: "Delete Workspace", danger: true, onClick: () => c.requestCloseWorkspace(ws.id) },
          ],
        });
      }}
    >
      <div className="card-top">
        {!isSharedSession(ws) && (
          <span className={"status-dot " + look.cls} data-status={status} title={look.label}>
            {status === "working" ? <WorkingMark /> : look.glyph}
          </span>
        )}
        <span className="card-name">{ws.name}</span>
        {ws.prReview && (
          <span className="badge" title="PR-review workspace — a review agent on this PR's branch">
            REVIEW
          </span>
        )}
        {ws.secure && (
          <span className="badge" title="Secure mode: agents run jailed in a Docker container">
            ⛨
          </span>
        )}
        <span className="spacer" />
        <button
          className="icon-btn card-close"
          aria-label={closeLabel}
          onClick={(e) => {
            e.stopPropagation();
            c.requestCloseWorkspace(ws.id);
          }}
        >
          ×
        </button>
      </div>
      <div className="card-meta">{cardMeta(ws, map)}</div>
    </div>
  );
}

export function WorkingMark() {
  return (
    <span className="working-mark" aria-hidden>
      <span />
      <span />
      <span />
    </span>
  );
}
