// The saved state of one workspace: written after every change, read back by restore.
import { parseLayoutNode } from "../shared/layoutTree";
import { launchSpec } from "./agentKinds";
import type { BranchPlan, PaneModel, WorkspaceModel, WorkspaceTab, Worktree } from "./records";

export interface SavedPane {
  id: string;
  cmd: string;
  args: string[];
  cwd?: string;
  worktree?: Worktree;
  sessionId?: string;
  intent?: string;
  intentRaw?: string;
  promptHistory?: string[];
  model?: string;
}

export interface SavedWorkspaceState {
  agentKind: string;
  useWorktrees: boolean;
  branchPlan?: BranchPlan;
  secure: boolean;
  prReview: boolean;
  prReviewTarget?: { repo: string; number: number };
  tabs: WorkspaceTab[];
  focusedTabId: string | null;
  panes: SavedPane[];
}

function savedPane(p: PaneModel): SavedPane {
  const { cmd, args } = launchSpec(p.kind);
  // Keys in the stored order; undefined values vanish in JSON.stringify, so unset keys are left out.
  return {
    id: p.id,
    cmd,
    args,
    cwd: p.cwd || undefined,
    worktree: p.worktree,
    sessionId: p.sessionId || undefined,
    intent: p.intent || undefined,
    intentRaw: p.intentRaw || undefined,
    promptHistory: p.promptHistory,
    model: p.model || undefined,
  };
}

export function serializeWorkspaceState(ws: WorkspaceModel): string {
  const state: SavedWorkspaceState = {
    agentKind: ws.agentKind,
    useWorktrees: Boolean(ws.useWorktrees),
    branchPlan: ws.branchPlan,
    secure: Boolean(ws.secure),
    prReview: Boolean(ws.prReview),
    prReviewTarget: ws.prReviewTarget,
    tabs: ws.tabs.map((t) => ({
      id: t.id,
      name: t.name,
      renamed: t.renamed,
      layoutTree: t.layoutTree,
      focusedPaneId: t.focusedPaneId,
      zoomedPaneId: t.zoomedPaneId,
    })),
    focusedTabId: ws.focusedTabId,
    panes: ws.panes.map(savedPane),
  };
  return JSON.stringify(state);
}

export type ParsedState =
  | { ok: true; state: SavedWorkspaceState; skipped: string[] }
  | { ok: false; reason: string };

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const strOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

function parseTab(v: unknown): WorkspaceTab | null {
  if (!isObj(v) || typeof v.id !== "string") return null;
  return {
    id: v.id,
    name: str(v.name) ?? "",
    renamed: typeof v.renamed === "boolean" ? v.renamed : undefined,
    layoutTree: parseLayoutNode(v.layoutTree),
    focusedPaneId: strOrNull(v.focusedPaneId),
    zoomedPaneId: strOrNull(v.zoomedPaneId),
  };
}

function parsePane(v: unknown): SavedPane | null {
  if (!isObj(v) || typeof v.id !== "string" || typeof v.cmd !== "string" || !v.cmd) return null;
  const wt = isObj(v.worktree) && typeof v.worktree.path === "string" ? v.worktree : null;
  return {
    id: v.id,
    cmd: v.cmd,
    args: Array.isArray(v.args) ? v.args.filter((a): a is string => typeof a === "string") : [],
    cwd: str(v.cwd),
    worktree: wt ? { path: wt.path as string, branch: str(wt.branch) ?? "" } : undefined,
    sessionId: str(v.sessionId),
    intent: str(v.intent),
    intentRaw: str(v.intentRaw),
    promptHistory: Array.isArray(v.promptHistory)
      ? v.promptHistory.filter((a): a is string => typeof a === "string")
      : undefined,
    model: str(v.model),
  };
}

function parsePlan(v: unknown): BranchPlan | undefined {
  if (!isObj(v) || (v.mode !== "current" && v.mode !== "new" && v.mode !== "existing")) return undefined;
  return { mode: v.mode, stem: str(v.stem) ?? "", baseRef: str(v.baseRef) ?? "", branch: str(v.branch) ?? "", fetch: v.fetch === true };
}

/**
 * Reads stored text field by field with the documented defaults. Items that cannot be
 * used are dropped and named in `skipped`, so one bad entry never costs the rest.
 */
export function parseWorkspaceState(text: string): ParsedState {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return { ok: false, reason: "the saved state is not valid JSON" };
  }
  if (!isObj(raw)) return { ok: false, reason: "the saved state is not a JSON object" };
  const skipped: string[] = [];
  const panes: SavedPane[] = [];
  if (Array.isArray(raw.panes)) {
    raw.panes.forEach((p, i) => {
      const pane = parsePane(p);
      if (pane) panes.push(pane);
      else skipped.push(`pane ${i + 1}: unreadable entry`);
    });
  }
  let tabs: WorkspaceTab[] = [];
  if (Array.isArray(raw.tabs)) {
    raw.tabs.forEach((t, i) => {
      const tab = parseTab(t);
      if (tab) tabs.push(tab);
      else skipped.push(`tab ${i + 1}: unreadable entry`);
    });
  } else if ("layoutTree" in raw) {
    tabs = [
      {
        id: "tab-legacy",
        name: "1",
        layoutTree: parseLayoutNode(raw.layoutTree),
        focusedPaneId: strOrNull(raw.focusedPaneId),
        zoomedPaneId: strOrNull(raw.zoomedPaneId),
      },
    ];
  }
  const target = isObj(raw.prReviewTarget) && typeof raw.prReviewTarget.repo === "string" && typeof raw.prReviewTarget.number === "number"
    ? { repo: raw.prReviewTarget.repo, number: raw.prReviewTarget.number }
    : undefined;
  return {
    ok: true,
    skipped,
    state: {
      agentKind: str(raw.agentKind) || "claude",
      useWorktrees: raw.useWorktrees === true,
      branchPlan: parsePlan(raw.branchPlan),
      secure: raw.secure === true,
      prReview: raw.prReview === true,
      prReviewTarget: target,
      tabs,
      focusedTabId: strOrNull(raw.focusedTabId),
      panes,
    },
  };
}
