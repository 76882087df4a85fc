// The workspace sidebar: cards with their aggregate status, the agents of the selected
// workspace and the prompt queue, in sections the user can move to the right rail.
import { useEffect, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import type { Profile } from "../../identity/profiles";
import { QueuePanel } from "../queue/QueuePanel";
import { deleteQueued, editQueued, showLaunchTargets } from "../../flows/queueActions";
import { AgentsSection } from "./AgentsSection";
import { displayOrder, type WorkspaceController } from "../../model/controller";
import { SidebarFrame } from "./SidebarFrame";
import { SidebarSection } from "./SidebarSection";
import { loadDocks, moveToOtherSide, reorderSide, saveDocks, type SectionId, type SidebarDocks } from "./sidebarLogic";
import { useStore } from "../../model/store";
import { showSidebarTab, sidebarState } from "../../model/sidebarState";
import { WorkspaceCard } from "./WorkspaceCard";

export interface SidebarProps {
  controller: WorkspaceController;
  collapsed?: boolean;
  profile?: Profile | null;
  onOpenSettings?: () => void;
  /** Opens the own statistics; absent, the footer offers no statistics button. */
  onOpenStats?: () => void;
  /** Bodies of sections other subsystems fill (git, pull requests, merge queue, graph). */
  sections?: Partial<Record<SectionId, { title: ReactNode; actions?: ReactNode; body: ReactNode }>>;
  onRightRailContent?: (has: boolean) => void;
  /** The Friends tab's body. */
  friends?: ReactNode;
}

export function Sidebar({ controller: c, collapsed, sections, onRightRailContent, profile = null, onOpenSettings, onOpenStats, friends }: SidebarProps) {
  const tab = useStore(sidebarState, (s) => s.tab);
  const presence = useStore(sidebarState, (s) => s.presence);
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
    return other ? { title: other.title, actions: other.actions, body: other.body } : null;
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
      <SidebarFrame tab={tab} onTab={showSidebarTab} profile={profile} onOpenSettings={() => onOpenSettings?.()} onOpenStats={onOpenStats}
        friends={friends} presence={presence ?? undefined}>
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
