import { describe, expect, it } from "vitest";
import { badgeLabel } from "../notifications/bellLogic";
import { changesText, CheckResultMemory, checksLabel, wantsText, overallResult, runStatusLabel, summaryText, type WorkspaceChecks } from "./checksLogic";
import type { CheckRun } from "./prLogic";

const run = (status: string, conclusion: string | null = null): CheckRun => ({ name: "ci", status, conclusion, html_url: null });
const checks = (runs: CheckRun[], extra: Partial<WorkspaceChecks> = {}): WorkspaceChecks => ({
  pr_number: 4, pr_title: "Add fins", pr_url: "https://github.com/o/r/pull/4", pr_state: "open", pr_author: "ann", base_ref: "main",
  head_ref: "fins", commits: 1, additions: 2, deletions: 0, checks: runs, owner_repo: "o/r", ...extra,
});
const running = [run("in_progress")];
const passed = [run("completed", "success")];
const failed = [run("completed", "failure")];

describe("check results", () => {
  it("three queued runs count as success overall and read as pending", () => {
    const queued = [run("queued"), run("queued"), run("queued")];
    expect(overallResult(queued)).toBe("success");
    expect(summaryText(queued)).toBe("3 pending");
    expect(summaryText([...failed, ...running, ...passed, ...passed])).toBe("1 failing, 1 in progress, 2 successful");
    expect(runStatusLabel(run("completed", "timed_out"))).toBe("Timed Out");
    expect(runStatusLabel(run("in_progress"))).toBe("Running");
  });

  it("announces a settled result per pull request, never on the first answer nor for running", () => {
    const memory = new CheckResultMemory();
    const steps: [WorkspaceChecks | null, string | null][] = [
      [checks(running), null], // the first answer only remembers
      [checks(passed), "#4 checks passed — Add fins"],
      [checks(running), null],
      [checks(failed), "#4 checks failed — Add fins"],
      [null, null], // a failed request says nothing and forgets nothing
      [checks(passed), "#4 checks passed — Add fins"],
      // Focus moves to another workspace: its pull request is new to the memory.
      [checks(failed, { pr_number: 9, pr_title: "Other" }), null],
      [checks(passed), null],
    ];
    steps.forEach(([answer, text], i) => expect(memory.observe(answer)?.text ?? null, `step ${i}`).toBe(text));
  });

  it("the bell's label prefers waiting agents, then the focused pull request's checks", () => {
    expect(checksLabel(checks(running))).toBe("1 in progress checks");
    expect(checksLabel(checks([]))).toBe("#4 — no checks");
    expect(badgeLabel([], [], checksLabel(checks(running)))).toBe("1 in progress checks");
    expect(badgeLabel([{ workspaceId: "w", paneId: "p", name: "Claude", workspaceName: "ws" }], [], "x")).toBe("Claude needs input · ws");
    expect(badgeLabel([], [], null)).toBe("No notifications");
    expect(wantsText(checks([]))).toBe("ann wants to merge 1 commit into main from fins");
    expect(wantsText(checks([], { pr_author: "" }))).toBeNull();
    expect(changesText(checks([], { additions: 1200, deletions: 3 }))).toBe(`+${(1200).toLocaleString()} -3`);
    expect(changesText(checks([], { additions: 0 }))).toBeNull();
  });
});
