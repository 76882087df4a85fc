// One collapsible section of the sidebar or the right rail, which can be dragged to a new place.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { sectionOpen, setSectionOpen } from "./sidebarLogic";

const kDragStartPx = 4;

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
