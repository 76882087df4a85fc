// The one context menu of the interface: placed inside the window, keyboard-driven, with submenus.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ContextMenuItem } from "../../model/controller";

export interface ContextMenuProps {
  x: number;
  y: number;
  items: ContextMenuItem[];
  onClose: () => void;
}

const kEdgePx = 8;
const kSubmenuWidth = 240;

const enabled = (it: ContextMenuItem) => !it.divider && !it.disabled;

export function nextEnabled(items: ContextMenuItem[], from: number | null, step: 1 | -1): number | null {
  const n = items.length;
  if (!items.some(enabled)) return null;
  let i = from ?? (step === 1 ? -1 : n);
  for (let k = 0; k < n; k++) {
    i = (((i + step) % n) + n) % n;
    if (enabled(items[i])) return i;
  }
  return null;
}

export function ContextMenu({ x, y, items, onClose }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  const [active, setActive] = useState<number | null>(null);
  const [open, setOpen] = useState<{ index: number; left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos({
      left: Math.max(kEdgePx, Math.min(x, window.innerWidth - r.width - kEdgePx)),
      top: Math.max(kEdgePx, Math.min(y, window.innerHeight - r.height - kEdgePx)),
    });
  }, [x, y, items]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // While the menu is open its keys belong to it, not to the terminal underneath.
      if (["Escape", "ArrowDown", "ArrowUp", "j", "k", "Enter"].includes(e.key)) e.stopPropagation();
      if (e.key === "Escape") {
        e.preventDefault();
        if (open) setOpen(null);
        else onClose();
      } else if (e.key === "ArrowDown" || e.key === "j") {
        e.preventDefault();
        setActive((a) => nextEnabled(items, a, 1));
      } else if (e.key === "ArrowUp" || e.key === "k") {
        e.preventDefault();
        setActive((a) => nextEnabled(items, a, -1));
      } else if (e.key === "Enter" && active !== null && !items[active]?.submenu) {
        e.preventDefault();
        run(items[active]);
      }
    };
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.parentElement?.contains(e.target as Node)) onClose();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("mousedown", onDown, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("mousedown", onDown, true);
    };
  });

  const run = (it: ContextMenuItem) => {
    if (!enabled(it) || it.submenu) return;
    onClose();
    it.onClick?.();
  };

  const hover = (i: number, el: HTMLElement) => {
    setActive(i);
    const it = items[i];
    if (!it.submenu || it.disabled) return setOpen(null);
    const r = el.getBoundingClientRect();
    const rightSide = r.right - 4;
    const left = rightSide + kSubmenuWidth > window.innerWidth - kEdgePx ? r.left + 4 - kSubmenuWidth : rightSide;
    setOpen({ index: i, left, top: r.top - 4 });
  };

  return (
    <div className="context-menu-layer" onContextMenu={(e) => e.preventDefault()}>
      <div ref={ref} className="context-menu" role="menu" style={{ position: "fixed", left: pos.left, top: pos.top }}>
        {items.map((it, i) =>
          it.divider ? (
            <div key={i} className="context-menu-divider" role="separator" />
          ) : (
            <div
              key={i}
              role="menuitem"
              aria-disabled={it.disabled || undefined}
              className={[
                "context-menu-item",
                i === active ? "active" : "",
                it.danger ? "danger" : "",
                it.disabled ? "disabled" : "",
              ].join(" ")}
              onMouseEnter={(e) => hover(i, e.currentTarget)}
              onClick={() => run(it)}
            >
              <span className="context-menu-label">{it.label}</span>
              {it.submenu ? <span className="context-menu-more">›</span> : it.shortcut ? <span className="context-menu-shortcut">{it.shortcut}</span> : null}
            </div>
          ),
        )}
      </div>
      {open && items[open.index]?.submenu && (
        <div className="context-menu context-submenu" role="menu" style={{ position: "fixed", left: open.left, top: open.top, width: kSubmenuWidth }}>
          {items[open.index].submenu!.map((sub, j) =>
            sub.divider ? (
              <div key={j} className="context-menu-divider" role="separator" />
            ) : (
              <div key={j} role="menuitem" className={"context-menu-item" + (sub.disabled ? " disabled" : "")} onClick={() => run(sub)}>
                <span className="context-menu-label">{sub.label}</span>
              </div>
            ),
          )}
        </div>
      )}
    </div>
  );
}
