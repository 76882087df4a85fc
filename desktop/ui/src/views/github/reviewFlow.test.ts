import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { workspaces } from "../../flows/workspaces";
import { kGraphReviewNote } from "../../model/graphSettings";
import { workspace } from "../../model/testModels";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import type { PullRequest } from "./githubPoller";
import { cleanText, reviewing, reviewPrompt, reviewPullRequest, startAutoReview } from "./reviewFlow";

let ipc: FakePageLibrary;
const pr = (number: number, extra: Partial<PullRequest> = {}): PullRequest => ({
  number, title: `pr ${number}`, author: "ann", repo: "o/rocket", state: "open", body: null, updated_at: "", head_ref: "feat", ...extra,
});

beforeEach(() => {
  ipc = installFakePageLibrary();
  reviewing.set(() => null);
  workspaces.store.set((s) => ({ ...s, workspaces: [workspace({ id: "w1" })], selectedId: "w1" }));
});

afterEach(() => {
  workspaces.store.set((s) => ({ ...s, workspaces: [], selectedId: null }));
  delete window.__QUORVANE_IPC__;
});

describe("review prompts from GitHub text", () => {
  it("lose every control character, bracketed-paste marks included, and long titles", () => {
    expect(cleanText("a\x1b[201~b\r\nc\x7f\x9bd\te")).toBe("a[201~bcde");
    const prompt = reviewPrompt(pr(7, { title: "x\x1b[200~" + "y".repeat(400) }), "review/pr-7");
    expect(prompt.split("\n")).toEqual([
      "Review this pull request and provide feedback:", "https://github.com/o/rocket/pull/7", "", `Title: x[200~${"y".repeat(250)}`, "",
      "This workspace is a dedicated worktree with the PR branch (review/pr-7) checked out — look at the actual changes in this working directory.",
    ]);
  });

  it("end with the graph note while the graph is on", () => {
    localStorage.setItem("quorvane:graph-enabled", "1");
    try {
      expect(reviewPrompt(pr(7)).endsWith(`\n\n${kGraphReviewNote}`)).toBe(true);
    } finally {
      localStorage.removeItem("quorvane:graph-enabled");
    }
    expect(reviewPrompt(pr(7))).not.toContain(kGraphReviewNote);
  });
});

describe("review workspace flow", () => {
  it("only focuses an open review workspace, and does nothing while a checkout runs", async () => {
    workspaces.store.set((s) => ({
      ...s,
      workspaces: [workspace({ id: "w1" }), workspace({ id: "r1", name: "PR #7 · rocket", prReview: true, prReviewTarget: { repo: "o/rocket", number: 7 } })],
    }));
    expect(await reviewPullRequest(pr(7), { submit: true })).toBe(false);
    expect(workspaces.state.selectedId).toBe("r1");
    reviewing.set(() => 3);
    expect(await reviewPullRequest(pr(8), { submit: true })).toBe(false);
    expect(ipc.calls("github_checkout_pr_worktree")).toHaveLength(0);
  });

  it("reports a failed checkout once", async () => {
    ipc.answer("github_checkout_pr_worktree", () => Promise.reject(new Error("git fetch failed")));
    const notes: string[] = [];
    const { appSlots } = await import("../../model/slots");
    appSlots.notify = (n) => notes.push(n.text);
    expect(await reviewPullRequest(pr(9), { submit: false })).toBe(false);
    expect(notes).toEqual(["Couldn't check out PR #9 for review: git fetch failed"]);
    expect(reviewing.get()).toBeNull();

    // Auto review of a repository no plain workspace is on: reported and dropped.
    notes.length = 0;
    const run = startAutoReview(async () => "other/repo", async () => {});
    run([pr(10)]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(notes).toEqual(["PR #10 queued for review — open a workspace on o/rocket to auto-review"]);
    appSlots.notify = undefined;
  });
});
