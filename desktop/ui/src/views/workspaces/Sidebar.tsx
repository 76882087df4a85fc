// The workspace sidebar: cards with their aggregate status, the agents of the selected
// workspace and the prompt queue, in sections the user can move to the right rail.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import type { WorkspaceController } from "./controller";
import { displayOrder } from "./controller";
import { focusedTab, isSharedSession, type WorkspaceModel } from "./model";
import { useStore } from "./store";
import { tabOfPane } from "./tabOps";
import {
  cardMeta,
  elapsed,
  loadDocks,
  moveToOtherSide,
  reorderSide,
  saveDocks,
  sectionOpen,
  setSectionOpen,
  statusLook,
  workspaceStatus,
  type SectionId,
  type SidebarDocks,
} from "./sidebarLogic";
import { KindIcon } from "../panes/KindBadge";
import { QueuePanel } from "../queue/QueuePanel";
import { deleteQueued, editQueued, showLaunchTargets } from "../queue/queueActions";
import { bringBack } from "../popout/popoutActions";
import { spawnAgentInWorkspace } from "../panes/spawnFlows";
import type { Profile } from "../../identity/profiles";
import { SidebarFrame, type SidebarTab } from "./SidebarFrame";

const kDragStartPx = 4;
const kElapsedTickMs = 5000;

export interface SidebarProps {
  controller: WorkspaceController;
  collapsed?: boolean;
  profile?: Profile | null;
  onOpenSettings?: () => void;
  /** Bodies of sections other subsystems fill (git, pull requests, merge queue, graph). */
  sections?: Partial<Record<SectionId, { title: string; body: ReactNode }>>;
  onRightRailContent?: (has: boolean) => void;
}

export interface SectionDrag {
  /** Called once the press has moved far enough to be a drag. */
  onStart: () => void;
  onOver: (id: string) => void;
  /** `commit` is false for a cancelled pointer. */
  onEnd: (commit: boolean) => void;
  dragging: boolean;
  target: boolean;
}

export function SidebarSection(props: {
  id: string;
  title: ReactNode;
  actions?: ReactNode;
  dockSide?: "left" | "right";
  onToggleDock?: () => void;
  drag?: SectionDrag;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(() => sectionOpen(props.id));
  const press = useRef<{ x: number; y: number; started: boolean } | null>(null);
  const swallowClick = useRef(false);
  useEffect(() => {
    const onOpen = (e: Event) => (e as CustomEvent).detail === props.id && setOpen(true);
    window.addEventListener("quorvane:open-section", onOpen);
    return () => window.removeEventListener("quorvane:open-section", onOpen);
  }, [props.id]);
  const toggle = () => {
    if (swallowClick.current) {
      swallowClick.current = false;
      return;
    }
    setSectionOpen(props.id, !open);
    setOpen(!open);
  };
  const drag = props.drag;
  const classes = ["sidebar-section", open && "open", drag?.dragging && "dragging", drag?.target && "drag-over"];
  return (
    <section className={classes.filter(Boolean).join(" ")} data-section={props.id}>
      <div
        className="sidebar-section-header"
        role="button"
        tabIndex={0}
        aria-expanded={open}
        onPointerDown={(e) => {
          if (!drag || e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
          press.current = { x: e.clientX, y: e.clientY, started: false };
        }}
        onPointerMove={(e) => {
          const p = press.current;
          if (!drag || !p) return;
          if (!p.started) {
            if (Math.hypot(e.clientX - p.x, e.clientY - p.y) < kDragStartPx) return;
            p.started = true;
            e.currentTarget.setPointerCapture?.(e.pointerId);
            drag.onStart();
          }
          const over = (document.elementFromPoint(e.clientX, e.clientY) as HTMLElement | null)?.closest("[data-section]") as HTMLElement | null;
          if (over?.dataset.section) drag.onOver(over.dataset.section);
        }}
        onPointerUp={() => {
          if (press.current?.started) {
            swallowClick.current = true;
            drag?.onEnd(true);
          }
          press.current = null;
        }}
        onPointerCancel={() => {
          if (press.current?.started) drag?.onEnd(false);
          press.current = null;
        }}
        onClick={toggle}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            toggle();
          }
        }}
      >
        <span className="chevron">{open ? "▾" : "▸"}</span>
        <span className="sidebar-section-title">{props.title}</span>
        <span className="spacer" />
        <span onClick={(e) => e.stopPropagation()}>
          {props.actions}
          {props.onToggleDock && (
            <button
              className="icon-btn"
              aria-label={`Move to ${props.dockSide === "left" ? "right" : "left"} panel`}
              onClick={props.onToggleDock}
            >
              ⇆
            </button>
          )}
        </span>
      </div>
      {open && <div className="sidebar-section-body">{props.children}</div>}
    </section>
  );
}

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
            { label: "New Agent Here", onClick: () => void spawnAgentInWorkspace(c, ws.id).catch(() => {}) },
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

function WorkingMark() {
  return (
    <span className="working-mark" aria-hidden>
      <span />
      <span />
      <span />
    </span>
  );
}

function AgentsSection({ c, ws }: { c: WorkspaceController; ws: WorkspaceModel | undefined }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), kElapsedTickMs);
    return () => clearInterval(t);
  }, []);
  if (!ws) return <div className="muted">select a workspace</div>;
  if (ws.panes.length === 0) return <div className="muted">no agents running</div>;
  const active = focusedTab(ws).focusedPaneId;
  return (
    <div className="agents-group">
      <div className="agents-ws" style={{ color: ws.accentColor }}>
        {ws.name}
      </div>
      {ws.panes.map((p) => {
        const look = statusLook(p.status);
        const popped = !p.streamId && !tabOfPane(ws, p.id);
        return (
          <div
            key={p.id}
            className={"agent-row" + (p.id === active ? " active" : "")}
            data-agent-pane={p.id}
            onClick={() => c.focusPane(ws.id, p.id)}
          >
            <KindIcon kind={p.kind} />
            <span className="agent-name">{p.displayName}</span>
            {popped ? (
              <>
                <span className="badge" title="Popped out into its own window">
                  ⧉ popped out
                </span>
                <button
                  className="link-btn"
                  title="Bring back into this workspace"
                  onClick={(e) => {
                    e.stopPropagation();
                    bringBack(c, p.id);
                  }}
                >
                  ↩ bring back
                </button>
              </>
            ) : (
              <span className={"agent-status " + look.cls} data-status={p.status}>
                {p.status === "working" && <WorkingMark />} {look.label} {elapsed(p.statusChangedAt, now)}
              </span>
            )}
            <div className="agent-intent" title={p.intentRaw || p.intent} aria-label={p.intent ? "Agent intent: " + (p.intentRaw || p.intent) : undefined}>
              {p.intent || <span className="muted">no task yet</span>}
              {p.model && (
                <span className="chip" title={`Model: ${p.model} (set via /model)`}>
                  {p.model}
                </span>
              )}
              {p.intent && (
                <button
                  className="link-btn"
                  title="Reset — re-capture from the next prompt"
                  onClick={(e) => {
                    e.stopPropagation();
                    c.resetIntent(p.id);
                  }}
                >
                  ↻
                </button>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}

export function Sidebar({ controller: c, collapsed, sections, onRightRailContent, profile = null, onOpenSettings }: SidebarProps) {
  const [tab, setTab] = useState<SidebarTab>("workspaces");
  const workspaces = useStore(c.store, (s) => s.workspaces);
  const selectedId = useStore(c.store, (s) => s.selectedId);
  const queueItems = useStore(c.store, (s) => s.queueItems);
  const [docks, setDocks] = useState<SidebarDocks>(() => loadDocks());
  const [drag, setDrag] = useState<{ from: number; to: number } | null>(null);
  const [sectionDrag, setSectionDrag] = useState<{ side: "left" | "right"; from: SectionId; to: SectionId | null } | null>(null);
  const shown = displayOrder(workspaces);
  const selected = workspaces.find((w) => w.id === selectedId);
  const rail = typeof document !== "undefined" ? document.getElementById("quorvane-right-rail") : null;

  const hasRight = docks.right.some((id) => sectionBody(id) !== null);
  useEffect(() => onRightRailContent?.(hasRight), [hasRight, onRightRailContent]);

  useEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) => {
      const card = (document.elementFromPoint(e.clientX, e.clientY) as HTMLElement | null)?.closest("[data-card-index]") as HTMLElement | null;
      if (card) setDrag((d) => (d ? { ...d, to: Number(card.dataset.cardIndex) } : d));
    };
    window.addEventListener("pointermove", move);
    return () => window.removeEventListener("pointermove", move);
  }, [drag !== null]);

  const changeDocks = (next: SidebarDocks) => {
    setDocks(next);
    saveDocks(next);
  };

  function sectionBody(id: SectionId): { title: ReactNode; actions?: ReactNode; body: ReactNode } | null {
    if (id === "agents") {
      const n = selected?.panes.length ?? 0;
      return { title: n > 0 ? `Agents ${n}` : "Agents", body: <AgentsSection c={c} ws={selected} /> };
    }
    if (id === "queue") {
      const n = queueItems.filter((q) => q.status === "queued").length;
      return {
        title: n > 0 ? `Prompt Queue ${n}` : "Prompt Queue",
        actions: (
          <button className="icon-btn" aria-label="Capture a prompt" onClick={() => c.setOverlay({ kind: "queue-capture" })}>
            +
          </button>
        ),
        body: (
          <QueuePanel
            queueItems={queueItems}
            onLaunch={(item, e) => showLaunchTargets(c, item, e)}
            onEdit={(id, text) => void editQueued(c, id, text)}
            onDelete={(id) => void deleteQueued(c, id)}
          />
        ),
      };
    }
    const other = sections?.[id];
    return other ? { title: other.title, body: other.body } : null;
  }

  const renderSide = (side: "left" | "right") =>
    docks[side].map((id) => {
      const s = sectionBody(id);
      if (!s) return null;
      return (
        <SidebarSection
          key={id}
          id={id}
          title={s.title}
          actions={s.actions}
          dockSide={side}
          onToggleDock={id === "graph" ? undefined : () => changeDocks(moveToOtherSide(docks, id))}
          drag={{
            dragging: sectionDrag?.from === id,
            target: sectionDrag !== null && sectionDrag.to === id && sectionDrag.from !== id,
            onStart: () => setSectionDrag({ side, from: id, to: id }),
            onOver: (over) =>
              setSectionDrag((d) => (d && docks[d.side].includes(over as SectionId) ? { ...d, to: over as SectionId } : d)),
            onEnd: (commit) => {
              const d = sectionDrag;
              if (commit && d?.to && d.to !== d.from) changeDocks(reorderSide(docks, d.side, d.from, d.to));
              setSectionDrag(null);
            },
          }}
        >
          {s.body}
        </SidebarSection>
      );
    });

  if (collapsed && workspaces.length > 0) return <aside className="sidebar collapsed" />;
  return (
    <aside className="sidebar" style={{ ["--accent" as string]: selected?.accentColor ?? "var(--mint)" }}>
      <SidebarFrame tab={tab} onTab={setTab} profile={profile} onOpenSettings={() => onOpenSettings?.()}>
        <SidebarSection id="workspaces" title={workspaces.length > 0 ? `Workspaces ${workspaces.length}` : "Workspaces"}>
          {shown.map((ws, i) => (
            <WorkspaceCard
              key={ws.id}
              c={c}
              ws={ws}
              index={i}
              focused={ws.id === selectedId}
              dragging={drag?.from === i}
              draggedOver={drag !== null && drag.to === i && drag.from !== i}
              onDragStart={(from) => setDrag({ from, to: from })}
              onDragEnd={() => {
                if (drag && drag.from !== drag.to) c.moveWorkspace(drag.from, drag.to);
                setDrag(null);
              }}
            />
          ))}
          <div
            className="new-workspace-row"
            role="button"
            tabIndex={0}
            onClick={() => c.setOverlay({ kind: "new-workspace" })}
            onKeyDown={(e) => e.key === "Enter" && c.setOverlay({ kind: "new-workspace" })}
          >
            + New workspace
          </div>
        </SidebarSection>
        {renderSide("left")}
      </SidebarFrame>
      {rail && createPortal(<>{renderSide("right")}</>, rail)}
    </aside>
  );
}
