// The branch of a checkout (the repository folder or a pane's worktree) and a picker to switch it.
import { useEffect, useRef, useState } from "react";
import * as api from "../../api";
import { messageOf } from "../../api/errors";
import type { RepoMap, WorkspaceController } from "../../model/controller";
import type { WorkspaceModel } from "../../model/records";
import { refreshRepoMaps } from "../../flows/startup";

export interface BranchRow {
  name: string;
  disabled: boolean;
  note: string;
  title?: string;
}

/** The rows the picker lists for a filter, and whether the typed name may be created. */
export function branchRows(
  map: RepoMap,
  folder: string,
  current: string,
  filter: string,
  holderOf: (path: string) => string,
): { rows: BranchRow[]; create: string | null } {
  const f = filter.trim().toLowerCase();
  const rows = map.branches
    .filter((b) => b.name.toLowerCase().includes(f))
    .map((b): BranchRow => {
      if (b.name === current) return { name: b.name, disabled: true, note: "current" };
      if (b.worktree_path && b.worktree_path !== folder) {
        const holder = holderOf(b.worktree_path);
        return { name: b.name, disabled: true, note: "held by " + holder, title: "Checked out by " + holder };
      }
      return { name: b.name, disabled: false, note: "" };
    });
  const typed = filter.trim();
  const create = typed && !typed.startsWith("-") && !map.branches.some((b) => b.name === typed) ? typed : null;
  return { rows, create };
}

export function chipBranch(map: RepoMap | undefined, folder: string, fallback: string): string {
  const wt = map?.worktrees.find((w) => w.path === folder);
  if (wt) return wt.branch || (wt.head ? "detached@" + wt.head : fallback);
  return fallback;
}

export function BranchChip(props: {
  c: WorkspaceController;
  ws: WorkspaceModel;
  map: RepoMap | undefined;
  folder: string;
  fallback: string;
  shared: boolean;
}) {
  const { c, ws, map, folder, fallback, shared } = props;
  const [open, setOpen] = useState<DOMRect | null>(null);
  const [filter, setFilter] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const menu = useRef<HTMLDivElement>(null);
  const chip = useRef<HTMLButtonElement>(null);
  const wt = map?.worktrees.find((w) => w.path === folder);
  const branch = chipBranch(map, folder, fallback);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!menu.current?.contains(t) && !chip.current?.contains(t)) setOpen(null);
    };
    window.addEventListener("mousedown", onDown, true);
    return () => window.removeEventListener("mousedown", onDown, true);
  }, [open]);

  if (!branch && !map) return null;
  const dirty = wt?.dirty ?? 0;
  const title =
    (wt
      ? `${shared ? "Shared checkout" : "Isolated git worktree"} at ${folder}` +
        (dirty ? ` — ${dirty} changed file${dirty === 1 ? "" : "s"}` : "") +
        "\n"
      : "") + "Click to switch branch";

  const holderOf = (path: string) => {
    const p = ws.panes.find((x) => x.cwd === path || x.worktree?.path === path);
    if (p) return p.displayName || p.kind;
    if (map?.worktrees.find((w) => w.path === path)?.is_main) return "main checkout";
    return path.split("/").filter(Boolean).pop() || "another worktree";
  };
  const { rows, create } = map ? branchRows(map, folder, branch, filter, holderOf) : { rows: [], create: null };

  const pick = async (name: string, isNew: boolean) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await api.checkoutInWorktree(folder, name, isNew);
      setOpen(null);
      void refreshRepoMaps(c);
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  const onEnter = () => {
    const exact = rows.find((r) => r.name === filter.trim());
    const only = rows.length === 1 ? rows[0] : undefined;
    const target = exact ?? only;
    if (target) {
      if (!target.disabled) void pick(target.name, false);
    } else if (create) void pick(create, true);
  };

  return (
    <>
      <button
        ref={chip}
        className="chip chip-branch"
        title={title}
        onPointerDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          setFilter("");
          setError(null);
          setOpen(open ? null : e.currentTarget.getBoundingClientRect());
        }}
      >
        {shared ? "@" : "⑂"} {branch || "…"}
        {dirty > 0 && <span className="chip-dirty"> {dirty}</span>}
        {(wt?.ahead ?? 0) > 0 && <span> ↑{wt!.ahead}</span>}
        {(wt?.behind ?? 0) > 0 && <span> ↓{wt!.behind}</span>}
      </button>
      {open && (
        <div
          ref={menu}
          className="context-menu branch-picker"
          style={{ position: "fixed", left: Math.min(open.left, window.innerWidth - 300), top: open.bottom + 4, width: 280 }}
          onPointerDown={(e) => e.stopPropagation()}
        >
          {shared && <div className="warning">Shared checkout — switching moves every agent in this workspace.</div>}
          <input
            autoFocus
            placeholder="Filter or create branch…"
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === "Enter") onEnter();
              if (e.key === "Escape") setOpen(null);
            }}
          />
          {busy && <div className="muted">Switching…</div>}
          {error && <div className="field-error">{error}</div>}
          {rows.map((r) => (
            <div
              key={r.name}
              role="menuitem"
              title={r.title}
              className={"context-menu-item" + (r.disabled ? " disabled" : "")}
              onClick={() => !r.disabled && void pick(r.name, false)}
            >
              <span className="context-menu-label">{r.name}</span>
              {r.note && <span className="context-menu-shortcut">{r.note}</span>}
            </div>
          ))}
          {create && (
            <div role="menuitem" className="context-menu-item" onClick={() => void pick(create, true)}>
              + Create "{create}"
            </div>
          )}
          {rows.length === 0 && !create && <div className="muted">No matching branches</div>}
        </div>
      )}
    </>
  );
}
