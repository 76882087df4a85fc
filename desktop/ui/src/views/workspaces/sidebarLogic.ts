// What the sidebar shows about workspaces and where its sections sit.
import type { RepoMap } from "../../model/controller";
import type { PaneModel, WorkspaceModel } from "../../model/records";

export interface StatusLook {
  cls: "working" | "awaiting" | "done" | "failed" | "idle";
  label: string;
  glyph: string;
}

export function statusLook(status: string): StatusLook {
  switch (status) {
    case "working":
      return { cls: "working", label: "working", glyph: "" };
    case "awaiting_input":
      return { cls: "awaiting", label: "needs input", glyph: "●" };
    case "blocked":
      return { cls: "awaiting", label: "blocked", glyph: "·" };
    case "done":
      return { cls: "done", label: "done", glyph: "✓" };
    case "failed":
      return { cls: "failed", label: "failed", glyph: "✗" };
    default:
      return { cls: "idle", label: "idle", glyph: "·" };
  }
}

const kRank: Record<string, number> = { awaiting_input: 5, blocked: 4, failed: 3, working: 2, done: 1 };

/** The most urgent status among a workspace's panes; "idle" without panes. */
export function workspaceStatus(ws: Pick<WorkspaceModel, "panes">): string {
  let result = "idle";
  for (const p of ws.panes) if ((kRank[p.status] ?? 0) > (kRank[result] ?? 0)) result = p.status;
  return result;
}

export function elapsed(sinceMs: number | undefined, nowMs: number = Date.now()): string {
  const s = Math.max(0, Math.floor((nowMs - (sinceMs ?? nowMs)) / 1000));
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h`;
  return `${Math.floor(h / 24)}d`;
}

function paneBranch(ws: WorkspaceModel, p: PaneModel, map: RepoMap | undefined): string {
  const wt = map?.worktrees.find((w) => w.path === p.cwd);
  if (wt) return wt.branch || wt.head;
  return p.worktree?.branch || ws.branch;
}

export function cardMeta(ws: WorkspaceModel, map: RepoMap | undefined): string {
  if (ws.copilot) return ws.copilot.status === "pending" ? `inviting ${ws.copilot.partnerLogin}…` : `with ${ws.copilot.partnerLogin}`;
  if (ws.observe) return `${ws.observe.ownerLogin} · live`;
  const own = ws.panes.filter((p) => !p.streamId);
  const branches = new Set(own.map((p) => paneBranch(ws, p, map)).filter(Boolean));
  let meta = branches.size > 1 ? `⑂ ${branches.size} branches` : `@${ws.branch}`;
  if (ws.panes.length > 0) {
    meta += ` · ${ws.panes.length}p`;
    const working = ws.panes.filter((p) => p.status === "working").length;
    if (working > 0) meta += ` · ${working} working`;
  }
  return meta;
}

export const kSectionIds = ["agents", "git", "prs", "merge-queue", "graph", "queue"] as const;
export type SectionId = (typeof kSectionIds)[number];

export interface SidebarDocks {
  left: SectionId[];
  right: SectionId[];
}

const kDocksKey = "quorvane:sidebar:docks:v2";
const kOldOrderKey = "quorvane:sidebar:section-order";
const kDefaultDocks: SidebarDocks = { left: ["agents", "graph"], right: ["git", "prs", "merge-queue"] };
const isSection = (v: unknown): v is SectionId => typeof v === "string" && (kSectionIds as readonly string[]).includes(v);

export function normalizeDocks(left: unknown[], right: unknown[]): SidebarDocks {
  const seen = new Set<SectionId>();
  const keep = (list: unknown[]) =>
    list.filter((id): id is SectionId => {
      if (!isSection(id) || seen.has(id)) return false;
      seen.add(id);
      return true;
    });
  const l = keep(left);
  const r = keep(right);
  for (const id of kSectionIds) if (!seen.has(id)) l.push(id);
  return { left: l, right: r };
}

export function loadDocks(storage: Pick<Storage, "getItem"> = localStorage): SidebarDocks {
  try {
    const v2 = storage.getItem(kDocksKey);
    if (v2 !== null) {
      const v = JSON.parse(v2);
      if (v && Array.isArray(v.left) && Array.isArray(v.right)) return normalizeDocks(v.left, v.right);
    }
    const old = storage.getItem(kOldOrderKey);
    if (old !== null) {
      const v = JSON.parse(old);
      if (Array.isArray(v)) return normalizeDocks(v.filter((id) => !["git", "prs", "merge-queue"].includes(id)), ["git", "prs", "merge-queue"]);
    }
  } catch {
    // Unreadable stored text falls back to the defaults.
  }
  return normalizeDocks(kDefaultDocks.left, kDefaultDocks.right);
}

export function saveDocks(docks: SidebarDocks): void {
  try {
    localStorage.setItem(kDocksKey, JSON.stringify(docks));
  } catch {
    // Losing the arrangement is harmless.
  }
}

export function moveToOtherSide(docks: SidebarDocks, id: SectionId): SidebarDocks {
  const onLeft = docks.left.includes(id);
  return onLeft
    ? { left: docks.left.filter((x) => x !== id), right: [...docks.right, id] }
    : { left: [...docks.left, id], right: docks.right.filter((x) => x !== id) };
}

export function reorderSide(docks: SidebarDocks, side: "left" | "right", from: SectionId, to: SectionId): SidebarDocks {
  const list = [...docks[side]];
  const i = list.indexOf(from);
  const j = list.indexOf(to);
  if (i < 0 || j < 0 || i === j) return docks;
  list.splice(i, 1);
  list.splice(j, 0, from);
  return { ...docks, [side]: list };
}

export function sectionOpen(id: string, storage: Pick<Storage, "getItem"> = localStorage): boolean {
  try {
    const v = storage.getItem("quorvane:sidebar:sec:" + id);
    if (v === "1") return true;
    if (v === "0") return false;
  } catch {
    // Fall through to the default.
  }
  return id !== "git" && id !== "merge-queue";
}

export function setSectionOpen(id: string, open: boolean): void {
  try {
    localStorage.setItem("quorvane:sidebar:sec:" + id, open ? "1" : "0");
  } catch {
    // Not remembering a collapse is harmless.
  }
}
