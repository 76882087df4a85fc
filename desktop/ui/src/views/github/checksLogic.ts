// The focused workspace's pull-request checks as the bell shows them: each run's result, the overall
// result, the summary text, and the notification when a pull request's checks settle on a new result.
import type { AppNotification } from "../../model/slots";
import { githubLink } from "./githubPoller";
import type { CheckRun } from "./prLogic";

export interface WorkspaceChecks {
  pr_number: number;
  pr_title: string;
  pr_url: string;
  pr_state: string;
  pr_author: string;
  base_ref: string;
  head_ref: string;
  commits: number;
  additions: number;
  deletions: number;
  checks: CheckRun[];
  owner_repo: string;
}

export type RunResult = "success" | "failure" | "running" | "neutral";
export type Overall = "success" | "failure" | "running" | "info";

export function runResult(run: Pick<CheckRun, "status" | "conclusion">): RunResult {
  if (run.conclusion === "success") return "success";
  if (run.conclusion === "failure" || run.conclusion === "timed_out" || run.conclusion === "action_required") return "failure";
  if (run.status === "in_progress") return "running";
  return "neutral";
}

export function overallResult(runs: readonly CheckRun[]): Overall {
  if (runs.length === 0) return "info";
  const results = runs.map(runResult);
  if (results.includes("failure")) return "failure";
  if (results.includes("running")) return "running";
  return "success";
}

/** "1 failing, 2 in progress, 3 successful", or "3 pending" when none of the three. */
export function summaryText(runs: readonly CheckRun[]): string {
  const count = (kind: RunResult) => runs.filter((r) => runResult(r) === kind).length;
  const parts = [[count("failure"), " failing"], [count("running"), " in progress"], [count("success"), " successful"]]
    .filter(([n]) => (n as number) > 0)
    .map(([n, text]) => `${n}${text}`);
  return parts.length > 0 ? parts.join(", ") : `${runs.length} pending`;
}

/** "Timed Out", "Running", "Queued". */
export function runStatusLabel(run: Pick<CheckRun, "status" | "conclusion">): string {
  const word = run.conclusion ?? (run.status === "in_progress" ? "running" : run.status);
  return word.split("_").map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(" ");
}

/** The bell's label for the focused pull request, or none without one. */
export function checksLabel(checks: WorkspaceChecks | null): string | null {
  if (!checks) return null;
  if (checks.checks.length > 0) return `${summaryText(checks.checks)} checks`;
  return `#${checks.pr_number} — no checks`;
}

/**
 * Remembers the overall result per pull request and answers the notification when one settles on a new
 * result. Per pull request, so moving focus to another workspace announces nothing that did not happen.
 */
export class CheckResultMemory {
  private readonly results = new Map<string, Overall>();

  observe(checks: WorkspaceChecks | null): AppNotification | null {
    if (!checks) return null;
    const key = `${checks.owner_repo}#${checks.pr_number}`;
    if (checks.checks.length === 0) {
      this.results.delete(key);
      return null;
    }
    const overall = overallResult(checks.checks);
    const was = this.results.get(key);
    this.results.set(key, overall);
    if (was === undefined || was === overall || overall === "running") return null;
    return {
      status: overall, category: "pr", priority: true, url: githubLink(checks.pr_url) ?? undefined,
      text: `#${checks.pr_number} checks ${overall === "success" ? "passed" : "failed"} — ${checks.pr_title}`,
    };
  }
}

/** The bell card's line about the author and branches, none without an author. */
export function wantsText(checks: WorkspaceChecks): string | null {
  if (!checks.pr_author) return null;
  const commits = `${checks.commits} commit${checks.commits === 1 ? "" : "s"}`;
  return `${checks.pr_author} wants to merge ${commits} into ${checks.base_ref} from ${checks.head_ref}`;
}

export function changesText(checks: WorkspaceChecks): string | null {
  if (checks.additions <= 0 && checks.deletions <= 0) return null;
  return `+${checks.additions.toLocaleString()} -${checks.deletions.toLocaleString()}`;
}
