// Branch plans for new agents: which branch each agent gets and where its checkout lives.
import * as api from "../api";
import type { BranchPlan, WorkspaceModel, Worktree } from "../model/records";
import { messageOf } from "../api/errors";

export function branchSlug(text: string): string {
  const slug = text.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 24);
  return slug || "ws";
}

export function planForCount(plan: BranchPlan, count: number): BranchPlan {
  if (plan.mode === "existing" && count > 1) return { ...plan, mode: "new", stem: branchSlug(plan.branch), baseRef: plan.branch };
  return plan;
}

export function branchPreview(plan: BranchPlan, count: number): string {
  const p = planForCount(plan, count);
  if (p.mode === "current") return "";
  if (p.mode === "existing") return p.branch;
  return count === 1 ? p.stem : `${p.stem}-⟨agent⟩`;
}

export function branchNameError(name: string): string | null {
  const n = name.trim();
  if (!n) return "Branch name required.";
  if (/\s/.test(n)) return "No spaces in a branch name.";
  if (n.startsWith("-")) return "Can't start with a dash.";
  if (n.startsWith("/") || n.endsWith("/") || n.includes("//")) return "Bad use of “/”.";
  if (n.endsWith(".") || n.includes("..")) return "Bad use of “.”.";
  if (n.includes("@{") || n === "@" || n === "HEAD") return "Reserved name.";
  if (/[~^:?*[\\\x00-\x1f\x7f]/.test(n)) return "Contains a character git won't allow.";
  return null;
}

function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function defaultBranchMode(): BranchPlan["mode"] {
  const stored = storageGet("quorvane:branch-default-mode");
  if (stored === "new" || stored === "existing" || stored === "current") return stored;
  return storageGet("quorvane:worktrees-default-enabled") === "false" ? "current" : "new";
}

export function defaultFetchBase(): boolean {
  const v = storageGet("quorvane:branch-fetch-base");
  return v === null || v === "true";
}

const kLastBaseKey = "quorvane:branch-last-base";
const kLastBaseMax = 50;

function lastBases(): Record<string, string> {
  try {
    const v = JSON.parse(storageGet(kLastBaseKey) ?? "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

export function lastBaseRef(repoPath: string): string | undefined {
  const v = lastBases()[repoPath];
  return typeof v === "string" ? v : undefined;
}

export function rememberBaseRef(repoPath: string, ref: string): void {
  if (!repoPath || !ref) return;
  const all = lastBases();
  delete all[repoPath];
  all[repoPath] = ref;
  const keys = Object.keys(all);
  if (keys.length > kLastBaseMax) delete all[keys[0]];
  try {
    localStorage.setItem(kLastBaseKey, JSON.stringify(all));
  } catch {
    // A full or unavailable storage only loses the convenience.
  }
}

export function carryPatterns(): string[] {
  const v = storageGet("quorvane:worktrees-carry-patterns");
  if (v === null) return [".env*", ".envrc", ".tool-versions"];
  return v.split(/[\n,]/).map((s) => s.trim()).filter(Boolean);
}

export function branchPlanFor(ws: WorkspaceModel, adding: number): BranchPlan {
  const base: BranchPlan =
    ws.branchPlan ??
    (ws.useWorktrees
      ? { mode: "new", stem: "quorvane/" + branchSlug(ws.name), baseRef: "", branch: "", fetch: false }
      : { mode: "current", stem: "", baseRef: "", branch: "", fetch: false });
  return planForCount(base, ws.panes.length + adding);
}

export interface Checkout {
  cwd: string;
  worktree?: Worktree;
  fresh?: boolean;
}

function randomSuffix(): string {
  let s = "";
  for (let i = 0; i < 6; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

/**
 * The working folder of a new agent. When no worktree can be made it rejects with git's reason: the agent
 * must not silently land in the user's own checkout.
 */
export async function prepareAgentCheckout(
  repoPath: string,
  plan: BranchPlan,
  agentName: string,
  single: boolean,
): Promise<Checkout> {
  if (plan.mode === "current" || !repoPath) return { cwd: repoPath };
  const existing = plan.mode === "existing";
  const branch = existing ? plan.branch : single ? plan.stem : `${plan.stem}-${branchSlug(agentName)}`;
  const names = existing ? [branch] : [branch, `${branch}-${randomSuffix()}`];
  let reason = "";
  for (const name of names) {
    try {
      const path = await api.createWorktree<string>(repoPath, name, {
        baseDir: storageGet("quorvane:worktrees-base-dir") || null,
        baseRef: existing ? null : plan.baseRef || null,
        existing,
        carry: carryPatterns(),
      });
      return { cwd: path, worktree: { path, branch: name }, fresh: true };
    } catch (e) {
      console.warn("createWorktree failed for branch " + name, e);
      reason = messageOf(e);
    }
  }
  throw new Error(`Couldn't create a worktree for ${agentName}: ${reason}`);
}
